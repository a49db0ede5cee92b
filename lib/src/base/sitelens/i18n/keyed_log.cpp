// Translate a message key, then log the text on both channels.
#include "sitelens/i18n/keyed_log.h"

#include "sitelens/i18n/i18n.h"
#include "sitelens/log/log.h"

namespace sitelens::log {

// t returns the key itself when neither a catalogue nor a text is found, so a record is written
// even for an unknown key.
void info(std::string_view key) { record_and_notify(Level::Info, i18n::t(key)); }
void warn(std::string_view key) { record_and_notify(Level::Warn, i18n::t(key)); }

// A placeholder that no parameter names stays in the logged text as written, for example "{url}".
void info_with_params(std::string_view key, const i18n::Params& params) {
    record_and_notify(Level::Info, i18n::tf(key, params));
}
void warn_with_params(std::string_view key, const i18n::Params& params) {
    record_and_notify(Level::Warn, i18n::tf(key, params));
}
void error_with_params(std::string_view key, const i18n::Params& params) {
    record_and_notify(Level::Error, i18n::tf(key, params));
}

}  // namespace sitelens::log
