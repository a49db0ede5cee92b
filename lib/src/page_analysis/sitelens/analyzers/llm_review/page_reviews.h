// The reviews of one page by every provider whose switch is on, in the order Anthropic, DeepSeek,
// OpenAI, Gemini, one after the other. A failed creation or review becomes a page finding and a
// log line; the page is stored all the same.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "sitelens/analyzers/llm_review/wire_format.h"
#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/html/document.h"

namespace sitelens::analyzers::llm_review {

struct PageReviews {
    std::optional<AnalysisResult> anthropic;
    std::optional<AnalysisResult> deepseek;
    std::optional<AnalysisResult> openai;
    std::optional<AnalysisResult> gemini;
};

struct ReviewSwitches {
    bool anthropic = false;
    bool deepseek = false;
    bool openai = false;
    bool gemini = false;
};

// Findings are appended to `warnings` as they are, outside the page's merge of same-text findings.
void review_page(const crawler::crawler_state::CrawlerConfig& config, ReviewSwitches switches,
                 const html::Document& document, std::string_view page_url,
                 std::vector<page::output::WarningOutput>& warnings, PageReviews& reviews);

}  // namespace sitelens::analyzers::llm_review
