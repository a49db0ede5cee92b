// The process's log facade: records with a level, a target (the module path of the code that
// logged) and a message. Records are dropped until the file logger is installed; from then on
// Error, Warn and Info records go to the current log file; `showf` records also reach the host's
// callback (log.h), for what a user must see without opening a log file.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace sitelens::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

const char* level_name(Level level);

// Whether a record of this level would be kept now.
bool enabled(Level level);

void record(Level level, std::string_view target, std::string_view message);

// Whether a record of this level reaches the log file or the host's callback now.
bool shown(Level level);

// `record`, and the host's callback as well.
void record_and_show(Level level, std::string_view target, std::string_view message);

// Called once by the file logger's installation.
void set_max_level(Level level);

template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> pattern, Args&&... args) {
    if (!enabled(level)) return;
    record(level, target, fmt::format(pattern, std::forward<Args>(args)...));
}

template <class... Args>
void showf(Level level, std::string_view target, fmt::format_string<Args...> pattern, Args&&... args) {
    if (!shown(level)) return;
    record_and_show(level, target, fmt::format(pattern, std::forward<Args>(args)...));
}

}  // namespace sitelens::log
