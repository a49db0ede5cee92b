// LogState: the level is read back through `enabled`, and whether the file logger is installed
// through `shown`, which lets records through to the callback only before it is.
#include "support/log_state.h"

#include <optional>
#include <string>

#include "sitelens/log/log.h"

namespace test_support {

namespace {

using sitelens::log::Level;

Level current_level() {
    for (const Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
        if (sitelens::log::enabled(level)) return level;
    }
    return Level::Off;
}

bool logger_installed() { return sitelens::log::enabled(Level::Error) || !sitelens::log::shown(Level::Error); }

}  // namespace

LogState::LogState() : level_(current_level()), installed_(logger_installed()) {}

LogState::~LogState() {
    sitelens::log::set_log_callback(nullptr);
    // Closing a file would install the logger, so only an installed one is told to close.
    if (logger_installed()) (void)sitelens::log::set_log_file(std::nullopt);
    // A logger installed during the test keeps the level installing it gave.
    sitelens::log::set_max_level(!installed_ && logger_installed() ? Level::Info : level_);
}

}  // namespace test_support
