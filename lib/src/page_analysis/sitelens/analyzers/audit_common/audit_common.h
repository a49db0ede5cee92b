// Small helpers the technical audit analyzers share: number reading as the markup checks define
// it, raw text of script and style elements from the element index, and preload look-ups that
// compare attribute values as strings (no selector is ever built from page text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/html/element.h"

namespace sitelens::analyzers::audit_common {

// ASCII digits with one optional leading "+", within the type's range; nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

inline bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}
inline bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
inline bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The raw text of a script or style element (its inner HTML), read from the document's index.
std::string_view raw_text(const html::Element& element);

// Whether some link[rel='preload'] inside `scope` has an href exactly `url`.
bool has_preload_inside(const html::Element& scope, std::string_view url);

// Whether the element's parent is the head element ("head > ..." without a selector walk).
inline bool parent_is_head(const html::Element& element) {
    const auto parent = element.parent_element();
    return parent && parent->local_name() == "head";
}

// The attribute's value, or empty text when absent.
inline std::string_view attr_or_empty(const html::Element& element, std::string_view name) {
    return element.attr(name).value_or(std::string_view{});
}

}  // namespace sitelens::analyzers::audit_common

namespace sitelens::analyzers::audit_common {

// The byte length of the White_Space character at `at` of valid UTF-8, or 0 when the character
// there is not white space (or `at` is the end).
std::size_t white_space_at(std::string_view text, std::size_t at);

// A decimal floating-point text as single precision; the whole text must be the number.
std::optional<float> parse_f32(std::string_view text);
// The shortest decimal text that reads back to the same value, without an exponent.
std::string print_f32(float value);

}  // namespace sitelens::analyzers::audit_common

namespace sitelens::utils {
class Regex;
}

namespace sitelens::analyzers::audit_common {

// A fixed pattern, compiled once by the caller's static; a pattern that does not compile is a
// programming error and aborts.
utils::Regex must_compile(std::string_view pattern);

}  // namespace sitelens::analyzers::audit_common
