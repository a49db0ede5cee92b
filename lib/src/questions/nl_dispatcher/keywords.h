// The plain substring tests every keyword rule of the natural-language code uses: a keyword
// matches anywhere in the text, also inside a longer word.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string_view>

namespace ffi::nl_dispatcher {

inline bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

inline bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(text, w); });
}

inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return contains_any(text, std::span<const std::string_view>(words.begin(), words.size()));
}

}  // namespace ffi::nl_dispatcher
