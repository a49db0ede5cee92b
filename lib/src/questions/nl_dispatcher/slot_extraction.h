// Values pulled out of free text (a URL, a number, a number with a time unit, a language-model
// name) and the per-intent slot fillers of the command interpreter: what was found, the
// command-line options that would carry it out, and why. Pure functions; the metric questions use
// the URL and unit extractors too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "nl_dispatcher/user_intent.h"

namespace ffi::nl_dispatcher {

// Stands in for the URL of a crawl request that names none.
inline constexpr std::string_view PLACEHOLDER_URL = "https://example.com";

// The first "http(s)://" URL, else the first bare dotted name with an optional path, as it stands.
std::optional<std::string> extract_url(std::string_view text);
// The first run of digits, cut to five, when it parses as a number.
std::optional<std::uint32_t> extract_number(std::string_view text);
// The first one-to-five-digit number at a word boundary with its optional unit (lower-cased).
std::optional<std::pair<std::uint32_t, std::optional<std::string>>> extract_numeric_with_unit(std::string_view text);
// The first hyphenated token of `lower` naming a gpt, claude, gemini or deepseek model.
std::optional<std::string> extract_model_name(std::string_view lower);

// One value of the `extracted` object: null, true/false, an integer or a text.
using SlotValue = std::variant<std::monostate, bool, std::int64_t, std::string>;
// Keys in ascending byte order, which is the order they are written in.
using Slots = std::map<std::string, SlotValue>;

struct SlotFill {
    Slots extracted;
    std::vector<std::string> suggested_cli_args;
    std::vector<std::string> rationale;
};

// The slot filler of `intent`; `lower` is `input` lower-cased. Unknown gives nothing found.
SlotFill fill_slots(UserIntent intent, std::string_view input, std::string_view lower);

}  // namespace ffi::nl_dispatcher
