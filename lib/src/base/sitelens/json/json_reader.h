// A strict JSON reader for text that comes from pages (JSON-LD scripts). Its error texts end up
// inside stored findings, so they follow one fixed wording with a line and column:
// "expected value at line 1 column 1", "EOF while parsing an object at line 3 column 0".
// Lines count from 1; the column is the byte offset within the line of the character the
// reader stopped at, counted from 1 (0 when it stopped at the start of a line, as at the end of
// input after a newline). A leading byte-order mark is not JSON and is refused.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/types/error.h"

namespace sitelens::json {

// Arrays and objects may nest at most this many levels deep; the next level is refused with
// "recursion limit exceeded", so the reader's stack stays small whatever the input.
inline constexpr int MAX_NESTING_DEPTH = 127;

// Parses one JSON value filling the whole text (white space around it allowed). Objects keep the
// last of repeated keys. Integers that fit stay integers (unsigned when not negative); other
// numbers become doubles, and a number too large for a double is an error.
Result<nlohmann::json> read_value(std::string_view text);

}  // namespace sitelens::json
