// The library's two log channels: the log file (through the facade) and the host's callback.
// The keyed functions translate a message key and send the text to both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sitelens/i18n/params.h"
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

void info(std::string_view key);
void warn(std::string_view key);
void info_with_params(std::string_view key, const i18n::Params& params);
void warn_with_params(std::string_view key, const i18n::Params& params);
void error_with_params(std::string_view key, const i18n::Params& params);

}  // namespace sitelens::log
