// Typed reading of provider replies over the located tree. Faults are reported in the order a
// streaming reader meets them: members are taken in document order, so a duplicate or a wrong
// type is found where it stands, and a missing member at the end of its object.
#include "sitelens/analyzers/llm_review/replies.h"

#include <charconv>
#include <functional>
#include <initializer_list>

#include <fmt/format.h>

#include "sitelens/analyzers/llm_review/strict_json.h"

namespace sitelens::analyzers::llm_review {
namespace {

using strict_json::Node;
using Kind = Node::Kind;

// Thrown inside this file only; each reader turns it into an Error.
struct Fault {
    // Holds the text without a position; read_body appends that when it catches the fault.
    std::string message;
    // Offset into the reply body, taken from the node or key at fault.
    std::size_t index;
};

[[noreturn]] void invalid_type(const Node& node, std::string_view expected) {
    throw Fault{fmt::format("invalid type: {}, expected {}", strict_json::describe(node), expected), node.end};
}

std::string read_string(const Node& node) {
    if (node.kind != Kind::String) invalid_type(node, "a string");
    return node.text;
}

// The tree keeps an integer as its source text, so the range check happens here: 429 is read,
// 70000 is an invalid value, and a quoted "429" is already an invalid type.
std::uint16_t read_u16(const Node& node) {
    if (node.kind != Kind::Integer) invalid_type(node, "u16");
    std::uint16_t value = 0;
    const char* first = node.text.data();
    const char* last = first + node.text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // Also refuses a minus sign and any text left over after the digits.
    if (error != std::errc() || end != last) {
        throw Fault{fmt::format("invalid value: integer `{}`, expected u16", node.text), node.end};
    }
    return value;
}

// Elements are read in order and the first fault leaves by exception, so a bad element fails the
// whole reply instead of being skipped.
template <class T, class Read>
std::vector<T> read_sequence(const Node& node, Read read) {
    if (node.kind != Kind::Array) invalid_type(node, "a sequence");
    std::vector<T> values;
    values.reserve(node.elements.size());
    for (const auto& element : node.elements) values.push_back(read(element));
    return values;
}

// Only null becomes an empty optional. A value of the wrong type is still a fault, so an optional
// field tolerates absence but not bad data.
template <class T, class Read>
std::optional<T> read_optional(const Node& node, Read read) {
    if (node.kind == Kind::Null) return std::nullopt;
    return read(node);
}

// Ties a member name to the code that stores its value. The closures write into a local of the
// calling reader by reference, so they must not outlive that read_record call.
struct Field {
    std::string_view name;
    // Applies to the object form only; in the array form each declared field needs a value, though
    // an optional one may be null.
    bool required;
    std::function<void(const Node&)> read;
};

// One record, from an object (members by name) or from an array (values in declared order).
void read_record(const Node& node, std::string_view record, std::initializer_list<Field> fields) {
    const std::string expected = fmt::format("struct {}", record);
    if (node.kind == Kind::Array) {
        std::size_t index = 0;
        for (const auto& field : fields) {
            // Tested before each read, so a bad earlier value is reported ahead of a short array.
            // Two values for GeminiError give "invalid length 2, expected struct GeminiError with
            // 3 elements".
            if (index == node.elements.size()) {
                throw Fault{fmt::format("invalid length {}, expected {} with {} element{}", index, expected,
                                        fields.size(), fields.size() == 1 ? "" : "s"),
                            node.end};
            }
            field.read(node.elements[index++]);
        }
        // Surplus values are a fault here, unlike unknown members of an object, which are skipped.
        if (index != node.elements.size()) {
            throw Fault{fmt::format("invalid length {}, expected fewer elements in array", node.elements.size()),
                        node.end};
        }
        return;
    }
    if (node.kind != Kind::Object) invalid_type(node, expected);
    // One flag per declared field, at the field's position in the list; the duplicate and missing
    // checks both rely on it.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& member : node.members) {
        std::size_t index = 0;
        // A key that matches no field falls through without effect, so providers may send further
        // members without breaking the reading.
        for (const auto& field : fields) {
            if (field.name == member.key) {
                // Raised before the second value is read, so a repeated key is reported as a
                // duplicate even when its value has the wrong type too.
                if (seen[index]) throw Fault{fmt::format("duplicate field `{}`", field.name), member.key_end};
                seen[index] = true;
                field.read(member.value);
                break;
            }
            ++index;
        }
    }
    std::size_t index = 0;
    for (const auto& field : fields) {
        // Runs after all members were seen, so a wrong type inside the object is reported before
        // an absent field. With several absent, the first in declared order is named.
        if (field.required && !seen[index]) throw Fault{fmt::format("missing field `{}`", field.name), node.end};
        ++index;
    }
}

// Common entry of the four public readers. The body is parsed completely first, so a syntax error
// near the end wins over a wrong type near the start.
template <class T, class Read>
Result<T> read_body(std::string_view body, Read read) {
    auto tree = strict_json::parse(body);
    if (!tree) return tl::unexpected(tree.error());
    try {
        return read(*tree);
    } catch (const Fault& fault) {
        // The offset becomes a readable position only here, where the body text is at hand; the
        // nested readers see nodes alone.
        return fail(fault.message + " at " + strict_json::position_text(body, fault.index));
    }
}

// The text is required, so one content block without it makes the whole reply unreadable.
ResponseContent read_response_content(const Node& node) {
    ResponseContent content;
    read_record(node, "ResponseContent", {{"text", true, [&](const Node& n) { content.text = read_string(n); }}});
    return content;
}

ChoiceMessage read_choice_message(const Node& node) {
    ChoiceMessage message;
    read_record(node, "ChoiceMessage", {{"content", true, [&](const Node& n) { message.content = read_string(n); }}});
    return message;
}

Choice read_choice(const Node& node) {
    Choice choice;
    read_record(node, "Choice", {{"message", true, [&](const Node& n) { choice.message = read_choice_message(n); }}});
    return choice;
}

// Both chat providers share this shape; the record name changes only the wording of faults.
Result<ChatResponse> read_chat_response(std::string_view body, std::string_view record) {
    return read_body<ChatResponse>(body, [&](const Node& node) {
        ChatResponse response;
        read_record(node, record, {{"choices", true, [&](const Node& n) {
                                        response.choices = read_sequence<Choice>(n, read_choice);
                                    }}});
        return response;
    });
}

// An absent text and a null text both leave the part's text empty, without a fault.
PartResponse read_part(const Node& node) {
    PartResponse part;
    read_record(node, "PartResponse",
                {{"text", false, [&](const Node& n) { part.text = read_optional<std::string>(n, read_string); }}});
    return part;
}

// The null check wraps the sequence reader, so "parts": null gives no list, while "parts": []
// gives an empty one.
ContentResponsePart read_content_part(const Node& node) {
    ContentResponsePart content;
    read_record(node, "ContentResponsePart", {{"parts", false, [&](const Node& n) {
                                                   content.parts = read_optional<std::vector<PartResponse>>(
                                                       n, [](const Node& p) { return read_sequence<PartResponse>(p, read_part); });
                                               }}});
    return content;
}

Candidate read_candidate(const Node& node) {
    Candidate candidate;
    read_record(node, "Candidate", {{"content", false, [&](const Node& n) {
                                         candidate.content = read_optional<ContentResponsePart>(n, read_content_part);
                                     }}});
    return candidate;
}

// In an object the three members may come in any order; in an array they must stand as code,
// message, status.
GeminiError read_gemini_error(const Node& node) {
    GeminiError error;
    read_record(node, "GeminiError",
                {{"code", true, [&](const Node& n) { error.code = read_u16(n); }},
                 {"message", true, [&](const Node& n) { error.message = read_string(n); }},
                 {"status", true, [&](const Node& n) { error.status = read_string(n); }}});
    return error;
}

}  // namespace

// The closure builds the response in a local and returns it only after every field was read, so a
// fault never yields a half-filled response.
Result<AnthropicResponse> read_anthropic_response(std::string_view body) {
    return read_body<AnthropicResponse>(body, [](const Node& node) {
        AnthropicResponse response;
        read_record(node, "AnthropicResponse", {{"content", true, [&](const Node& n) {
                                                     response.content = read_sequence<ResponseContent>(n, read_response_content);
                                                 }}});
        return response;
    });
}

Result<ChatResponse> read_openai_response(std::string_view body) { return read_chat_response(body, "OpenAIResponse"); }

Result<ChatResponse> read_deepseek_response(std::string_view body) {
    return read_chat_response(body, "DeepSeekResponse");
}

// Neither member is required, so an empty object reads successfully with both left empty. The
// caller has to check which of candidates and error is present.
Result<GeminiResponse> read_gemini_response(std::string_view body) {
    return read_body<GeminiResponse>(body, [](const Node& node) {
        GeminiResponse response;
        read_record(node, "GeminiResponse",
                    {{"candidates", false,
                      [&](const Node& n) {
                          response.candidates = read_optional<std::vector<Candidate>>(
                              n, [](const Node& c) { return read_sequence<Candidate>(c, read_candidate); });
                      }},
                     {"error", false,
                      [&](const Node& n) { response.error = read_optional<GeminiError>(n, read_gemini_error); }}});
        return response;
    });
}

}  // namespace sitelens::analyzers::llm_review
