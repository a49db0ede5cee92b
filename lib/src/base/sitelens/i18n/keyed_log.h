// Log records written by message key: the key is translated through the catalogue and the text
// goes to both log channels. Kept apart from log/ so the log facade needs no catalogue.
#pragma once

#include <string_view>

#include "sitelens/i18n/params.h"

namespace sitelens::log {

void info(std::string_view key);
void warn(std::string_view key);
void info_with_params(std::string_view key, const i18n::Params& params);
void warn_with_params(std::string_view key, const i18n::Params& params);
void error_with_params(std::string_view key, const i18n::Params& params);

}  // namespace sitelens::log
