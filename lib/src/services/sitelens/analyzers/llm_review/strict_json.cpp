// The located tree: the generic strict reader checks the syntax first, so this second pass reads
// text that is known to be well-formed JSON and no deeper than that reader allows.
#include "sitelens/analyzers/llm_review/strict_json.h"

#include <nlohmann/json.hpp>

#include "sitelens/json/json_reader.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::llm_review::strict_json {
namespace {

// A recursive-descent reader with one shared cursor, `pos_`. Each read function starts at its
// value's first character, or at white space before it in read_value, and leaves the cursor just
// past the value. Most accesses have no bounds check, so it must run only on text that the generic
// reader has accepted.
class TreeReader {
public:
    explicit TreeReader(std::string_view text) : text_(text) {}

    Node read_value() {
        skip_white_space();
        Node node;
        const char c = text_[pos_];
        if (c == '{') {
            node.kind = Node::Kind::Object;
            read_object(node);
        } else if (c == '[') {
            node.kind = Node::Kind::Array;
            read_array(node);
        } else if (c == '"') {
            node.kind = Node::Kind::String;
            node.text = read_string();
        } else if (c == 't' || c == 'f') {
            node.kind = Node::Kind::Bool;
            node.boolean = c == 't';
            // Steps over "true" (4) or "false" (5) without comparing the letters; the first one
            // settles which it is.
            pos_ += node.boolean ? 4 : 5;
        } else if (c == 'n') {
            // The kind needs no setting, since a new Node is already Null.
            pos_ += 4;
        } else {
            read_number(node);
        }
        // Taken before any following white space is skipped, so a fault position points at the
        // value itself.
        node.end = pos_;
        return node;
    }

private:
    void skip_white_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    void read_object(Node& node) {
        ++pos_;
        skip_white_space();
        // The empty object is handled apart because the loop below expects a key straight away.
        if (text_[pos_] == '}') {
            ++pos_;
            return;
        }
        for (;;) {
            skip_white_space();
            Member member;
            member.key = read_string();
            // Recorded before the colon and the value move the cursor on.
            member.key_end = pos_;
            skip_white_space();
            ++pos_;  // ':'
            member.value = read_value();
            // Appended without looking for an equal key, so in {"a":1,"a":2} both members survive
            // for the record readers to judge.
            node.members.push_back(std::move(member));
            skip_white_space();
            // Consumes the separator either way: '}' ends the object, and otherwise it was a comma
            // and another member follows.
            if (text_[pos_++] == '}') return;
        }
    }

    void read_array(Node& node) {
        ++pos_;
        skip_white_space();
        if (text_[pos_] == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            node.elements.push_back(read_value());
            skip_white_space();
            if (text_[pos_++] == ']') return;
        }
    }

    // A dot or an exponent makes the number a Float, so 12 is an Integer while 1.0 and 1e2 are
    // Floats even though their values are whole. The literal is kept unconverted, so no digits are
    // lost and errors show it as written.
    void read_number(Node& node) {
        const std::size_t start = pos_;
        node.kind = Node::Kind::Integer;
        // The bounds check matters here: a number has no closing character and may be the last
        // thing in the text.
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '.' || c == 'e' || c == 'E') {
                node.kind = Node::Kind::Float;
            } else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9'))) {
                break;
            }
            ++pos_;
        }
        node.text = std::string(text_.substr(start, pos_ - start));
    }

    // The string's escapes are undone by nlohmann on the literal alone (already checked).
    std::string read_string() {
        const std::size_t start = pos_;
        ++pos_;
        bool escaped = false;
        while (text_[pos_] != '"') {
            if (text_[pos_] == '\\') {
                escaped = true;
                ++pos_;
            }
            ++pos_;
        }
        ++pos_;
        // Without escapes the bytes between the quotes are the value: "abc" spans 5 bytes, and
        // leaving out both quotes gives 3.
        if (!escaped) return std::string(text_.substr(start + 1, pos_ - start - 2));
        return nlohmann::json::parse(text_.substr(start, pos_ - start)).get<std::string>();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<Node> parse(std::string_view text) {
    // This check has to come first, since the tree reader relies on well-formed, depth-limited
    // input for its unchecked indexing and its recursion.
    if (auto checked = json::read_value(text); !checked) return tl::unexpected(checked.error());
    try {
        return TreeReader(text).read_value();
    } catch (const std::exception& error) {
        // Lone surrogate escapes pass the generic reader but not nlohmann's string check.
        return fail(std::string("invalid string: ") + error.what());
    }
}

std::string position_text(std::string_view text, std::size_t index) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
        case Node::Kind::Integer: return "integer `" + node.text + "`";
        case Node::Kind::Float: return "floating point `" + node.text + "`";
        // Dumping puts the quotes and escapes back, so control characters cannot break up the
        // error text. The replace handler keeps invalid UTF-8 from throwing while an error is
        // being described.
        case Node::Kind::String: return "string " + nlohmann::json(node.text).dump(-1, ' ', false,
                                                                                      nlohmann::json::error_handler_t::replace);
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    // Reached only if `kind` holds a value outside the enumerators, all of which return above.
    return "value";
}

}  // namespace sitelens::analyzers::llm_review::strict_json
