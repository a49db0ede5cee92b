// The language-model review of one page by one provider: the prompt built from the page's parsed
// document, sent on a worker thread of its own with the retry loop, and the reply read into
// recommendations. The four providers share this one design; provider_profile.h holds what
// differs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/analyzers/ai_settings/ai_provider_settings.h"
#include "sitelens/analyzers/llm_review/retry.h"
#include "sitelens/analyzers/llm_review/wire_format.h"
#include "sitelens/html/document.h"
#include "sitelens/types/error.h"

namespace sitelens::analyzers::llm_review {

// How long a review may wait. Production uses the provider policy and 30 s per attempt; tests
// shorten both and supply their own clock and sleep.
struct ReviewTiming {
    retry::RetryPolicy policy = retry::PROVIDER_POLICY;
    retry::Waiting waiting = retry::Waiting::real();
    std::chrono::milliseconds attempt_timeout{30'000};
};

// Appended to a page cut at its provider's HTML limit.
inline constexpr std::string_view TRUNCATION_MARKER = " [... content truncated ...]";

class ProviderAnalyzer {
public:
    // Resolves key (its error ends the creation), model and prompt template from the settings.
    static Result<ProviderAnalyzer> create(const ai_settings::AiProviderSettings& settings, ReviewTiming timing = {});

    // Blocks until the provider answered or the retry budget is spent. The error texts begin
    // "Permanent error: ", "Transient error after retries: ", "Failed to create API key header" ...
    Result<AnalysisResult> analyze_page(const html::Document& document, std::string_view page_url) const;

    // The prompt this analyzer sends for a page.
    std::string build_prompt(const html::Document& document, std::string_view page_url) const;

    ai_settings::AiProvider provider = ai_settings::AiProvider::Anthropic;
    std::string api_key;
    std::string model;
    std::optional<std::string> prompt_template;
    std::string base_url;
    ReviewTiming timing;
};

using AnthropicAnalyzer = ProviderAnalyzer;
using OpenAIAnalyzer = ProviderAnalyzer;
using GeminiAnalyzer = ProviderAnalyzer;
using DeepSeekAnalyzer = ProviderAnalyzer;

// The serialised page cut at the largest character boundary not above `limit` bytes, with the
// marker appended; whole when it fits.
std::string cut_page_html(std::string html, std::size_t limit);

// Every "{url}" replaced by the URL, then every "{html_content}" in that result by the HTML; text
// inserted by a pass is never searched by the same pass.
std::string fill_prompt(std::string_view prompt_template, std::string_view page_url, std::string_view html);

}  // namespace sitelens::analyzers::llm_review
