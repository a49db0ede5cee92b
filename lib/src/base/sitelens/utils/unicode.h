// Unicode-aware text helpers over ICU, for the places where ASCII rules would be wrong.
#pragma once

#include <string>
#include <string_view>

namespace sitelens::unicode {

// Trims characters with the White_Space property from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text);
// Whether valid UTF-8 text ends with a White_Space character.
bool ends_with_white_space(std::string_view text);

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);

// The pieces between runs of White_Space, joined by single spaces.
std::string collapse_white_space(std::string_view text);

}  // namespace sitelens::unicode
