// The parts of the four providers' replies that the page review reads, as typed records with
// strict readers: a missing required member, a member given twice, a value of the wrong type, a
// `code` outside 0-65535 or characters after the value fail with a text that names the record
// expected and ends with the line and column of the fault. Members not listed are ignored; a
// record may also be given as the array of its members' values in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::analyzers::llm_review {

struct ResponseContent {
    std::string text;
};

struct AnthropicResponse {
    std::vector<ResponseContent> content;
};

struct ChoiceMessage {
    // A null content is a fault, not an empty answer.
    std::string content;
};

struct Choice {
    ChoiceMessage message;
};

// OpenAI and DeepSeek answer in the same shape; only the record names in error texts differ.
struct ChatResponse {
    std::vector<Choice> choices;
};

// For the optional members of the Gemini records, absence and null mean the same.
struct PartResponse {
    std::optional<std::string> text;
};

struct ContentResponsePart {
    std::optional<std::vector<PartResponse>> parts;
};

struct Candidate {
    std::optional<ContentResponsePart> content;
};

struct GeminiError {
    std::uint16_t code = 0;
    std::string message;
    std::string status;
};

struct GeminiResponse {
    std::optional<std::vector<Candidate>> candidates;
    std::optional<GeminiError> error;
};

Result<AnthropicResponse> read_anthropic_response(std::string_view body);
Result<ChatResponse> read_openai_response(std::string_view body);
Result<ChatResponse> read_deepseek_response(std::string_view body);
Result<GeminiResponse> read_gemini_response(std::string_view body);

}  // namespace sitelens::analyzers::llm_review
