// The catalogue tables compiled into the library.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitelens::i18n {

// Locale -> TranslationFile JSON text ({"locale": ..., "messages": {...}}).
const std::vector<std::pair<std::string, std::string_view>>& built_in_translations();

// Locale -> JSON object of message key -> help URL, with the help site's base URL applied.
std::vector<std::pair<std::string, std::string>> built_in_links();

}  // namespace sitelens::i18n
