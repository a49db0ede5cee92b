// The request bodies sent to the four providers, written as compact JSON with their members in
// declared order, and the review result with its stored JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sitelens::analyzers::llm_review {

// The review of one page by one provider: the recommendations and the model's answer text (not
// the whole reply body).
struct AnalysisResult {
    std::vector<std::string> recommendations;
    std::string raw_response;

    bool operator==(const AnalysisResult&) const = default;
};

using AnthropicAnalysisResult = AnalysisResult;
using OpenAIAnalysisResult = AnalysisResult;
using GeminiAnalysisResult = AnalysisResult;
using DeepSeekAnalysisResult = AnalysisResult;

// {"recommendations":[...],"raw_response":"..."}
nlohmann::ordered_json to_ordered_json(const AnalysisResult& result);

// How many output tokens a reply may use, and under which member an OpenAI request sends it.
struct TokenLimit {
    std::uint32_t max_tokens = 4096;
    bool use_max_completion_tokens = false;
};

// The output-token limit every DeepSeek request carries.
inline constexpr std::uint32_t DEEPSEEK_MAX_TOKENS = 1024;

// {"model","max_tokens","messages":[{"role":"user","content":[{"type":"text","text":prompt}]}]}
std::string anthropic_request(std::string_view model, std::uint32_t max_tokens, std::string_view prompt);
// {"model", exactly one of "max_tokens" / "max_completion_tokens", "messages":[{"role":"user","content":prompt}]}
std::string openai_request(std::string_view model, TokenLimit limit, std::string_view prompt);
// {"model","max_tokens":1024,"messages":[{"role":"user","content":prompt}]}
std::string deepseek_request(std::string_view model, std::string_view prompt);
// {"contents":[{"parts":[{"text":prompt}]}]}: the model travels in the path.
std::string gemini_request(std::string_view prompt);

}  // namespace sitelens::analyzers::llm_review
