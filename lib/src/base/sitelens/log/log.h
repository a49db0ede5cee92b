// The library's two log channels: the log file (through the facade) and the host's callback.
// Logging by message key, which needs the catalogue, lives above it in i18n/keyed_log.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sitelens/log/facade.h"
#include "sitelens/types/error.h"

namespace sitelens::log {

using Callback = void (*)(const char*);

// Opens `path` for appending (created 0666 before umask) and makes it the current log file; an
// empty or absent path closes the current one. The first call installs the file logger.
Result<void> set_log_file(const std::optional<std::string>& path);

void set_log_callback(Callback callback);

// Hands `text` to the host callback, if one is registered. The callback runs under a lock.
void invoke_callback(std::string_view text);

// Sends an already translated text to the log file (under the library's own log target) and to
// the host callback, when the facade's level lets it through. Before the first set_log_file the
// callback gets every text.
void record_and_notify(Level level, std::string_view text);

}  // namespace sitelens::log
