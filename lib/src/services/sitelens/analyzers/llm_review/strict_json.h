// A JSON value tree that keeps what typed reading needs and generic readers drop: every member of
// an object in order (duplicates included) and where each value and key ends in the text, so the
// record readers can name a fault and its line and column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::analyzers::llm_review::strict_json {

struct Member;

struct Node {
    enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
    Kind kind = Kind::Null;
    // Byte index just after the value.
    std::size_t end = 0;
    // Decoded text of a string; the literal text of a number.
    std::string text;
    bool boolean = false;
    std::vector<Node> elements;
    std::vector<Member> members;
};

struct Member {
    std::string key;
    // Byte index just after the key's closing quote.
    std::size_t key_end = 0;
    Node value;
};

// The document's value. Syntax faults (trailing characters, nesting too deep, a leading
// byte-order mark) fail with the generic reader's positioned texts.
Result<Node> parse(std::string_view text);

// "line L column C" of the byte before `index`, in the generic reader's convention.
std::string position_text(std::string_view text, std::size_t index);

// What a value is, as a type error names it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Node& node);

}  // namespace sitelens::analyzers::llm_review::strict_json
