// The provider reviews' place in the page pipeline.
#include "sitelens/analyzers/llm_review/page_reviews.h"

#include <fmt/format.h>

#include "sitelens/analyzers/llm_review/page_review.h"
#include "sitelens/log/facade.h"

namespace sitelens::analyzers::llm_review {
namespace {

// Asks each switched-on provider for a review of one page and files the outcome. review_page tests
// the four switches and passes each provider's settings and result slot to review_with, which
// creates the analyzer, runs it and stores what comes back. The providers share the page's
// warnings vector but have separate slots, so one provider's failure adds a finding and the next
// provider still runs.
constexpr std::string_view PAGE_LOG_TARGET = "quillmark_lib::sitelens::page::analyzer";

using page::output::Severity;
using page::output::WarningOutput;

// An empty slot after the call means failure, since the slot is written only on the last line.
// Each failed call adds exactly one finding, because both error branches return at once.
void review_with(const ai_settings::AiProviderSettings& settings, const html::Document& document,
                 std::string_view page_url, std::vector<WarningOutput>& warnings, std::optional<AnalysisResult>& slot) {
    const std::string_view name = ai_settings::display_name(settings.provider);
    // Both failure branches share this text and severity, so only the log line tells a failed
    // creation from a failed review.
    const auto finding = [&](const Error& error) {
        warnings.push_back(WarningOutput{fmt::format("{} analyzer error: {}", name, error.display()), std::nullopt,
                                         std::nullopt, Severity::medium});
    };
    auto analyzer = ProviderAnalyzer::create(settings);
    if (!analyzer) {
        log::logf(log::Level::Info, PAGE_LOG_TARGET, "Error creating {} analyzer: {}", name, analyzer.error().display());
        finding(analyzer.error());
        return;
    }
    auto result = analyzer->analyze_page(document, page_url);
    if (!result) {
        log::logf(log::Level::Info, PAGE_LOG_TARGET, "Error running {} analyzer: {}", name, result.error().display());
        finding(result.error());
        return;
    }
    slot = std::move(*result);
}

}  // namespace

void review_page(const crawler::crawler_state::CrawlerConfig& config, ReviewSwitches switches,
                 const html::Document& document, std::string_view page_url, std::vector<WarningOutput>& warnings,
                 PageReviews& reviews) {
    if (switches.anthropic) review_with(config.anthropic, document, page_url, warnings, reviews.anthropic);
    if (switches.deepseek) review_with(config.deepseek, document, page_url, warnings, reviews.deepseek);
    if (switches.openai) review_with(config.openai, document, page_url, warnings, reviews.openai);
    if (switches.gemini) review_with(config.gemini, document, page_url, warnings, reviews.gemini);
}

}  // namespace sitelens::analyzers::llm_review
