// Request bodies and the result record's JSON. Prompts carry page text, so they go through the one
// writer, which replaces invalid UTF-8 instead of failing.
#include "sitelens/analyzers/llm_review/wire_format.h"

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::analyzers::llm_review {

using nlohmann::ordered_json;

namespace {

// The message list shared by the OpenAI and DeepSeek bodies, with the prompt as a plain string;
// the Anthropic body wraps it in a typed block instead. ordered_json writes members in the order
// they are assigned, so the order of these statements is the order on the wire.
ordered_json chat_messages(std::string_view prompt) {
    ordered_json message = ordered_json::object();
    message["role"] = "user";
    message["content"] = std::string(prompt);
    return ordered_json::array({std::move(message)});
}

}  // namespace

// Reordering these assignments would change the stored JSON text.
ordered_json to_ordered_json(const AnalysisResult& result) {
    ordered_json out = ordered_json::object();
    out["recommendations"] = result.recommendations;
    out["raw_response"] = result.raw_response;
    return out;
}

std::string anthropic_request(std::string_view model, std::uint32_t max_tokens, std::string_view prompt) {
    ordered_json block = ordered_json::object();
    block["type"] = "text";
    block["text"] = std::string(prompt);
    ordered_json message = ordered_json::object();
    message["role"] = "user";
    // array() makes the one-element list explicitly an array; the endpoint's content is a list of
    // blocks even for a single prompt.
    message["content"] = ordered_json::array({std::move(block)});
    ordered_json body = ordered_json::object();
    body["model"] = std::string(model);
    body["max_tokens"] = max_tokens;
    body["messages"] = ordered_json::array({std::move(message)});
    return json::dump(body);
}

std::string openai_request(std::string_view model, TokenLimit limit, std::string_view prompt) {
    ordered_json body = ordered_json::object();
    body["model"] = std::string(model);
    // The flag picks the member's name and never its value: {4096, true} writes
    // "max_completion_tokens":4096 and leaves "max_tokens" out.
    body[limit.use_max_completion_tokens ? "max_completion_tokens" : "max_tokens"] = limit.max_tokens;
    body["messages"] = chat_messages(prompt);
    return json::dump(body);
}

std::string deepseek_request(std::string_view model, std::string_view prompt) {
    ordered_json body = ordered_json::object();
    body["model"] = std::string(model);
    // The limit is a constant here, so callers cannot vary it as they can for Anthropic and
    // OpenAI.
    body["max_tokens"] = DEEPSEEK_MAX_TOKENS;
    body["messages"] = chat_messages(prompt);
    return json::dump(body);
}

// Built from the inside out, with each finished level moved into the next. Neither a role nor a
// token limit is sent.
std::string gemini_request(std::string_view prompt) {
    ordered_json part = ordered_json::object();
    part["text"] = std::string(prompt);
    ordered_json content = ordered_json::object();
    content["parts"] = ordered_json::array({std::move(part)});
    ordered_json body = ordered_json::object();
    body["contents"] = ordered_json::array({std::move(content)});
    return json::dump(body);
}

}  // namespace sitelens::analyzers::llm_review
