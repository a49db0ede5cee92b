// The read-only settings of one crawl, derived once from the crawl configuration and shared by the
// crawl driver, the stack loop, every page task and every page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "sitelens/analyzers/ai_settings/ai_provider_settings.h"
#include "sitelens/audit_profiles/audit_profile.h"

namespace sitelens::crawler::crawler_state {

// The target of the crawl engine's file-log diagnostics; the crawl plan logs under it too.
inline constexpr std::string_view PIPELINE_LOG_TARGET = crawl_config::PIPELINE_LOG_TARGET;

struct CrawlerConfig {
    using AiProvider = analyzers::ai_settings::AiProvider;
    using AiProviderSettings = analyzers::ai_settings::AiProviderSettings;

    std::string user_agent = "Quillmark/1.0";
    AiProviderSettings anthropic = AiProviderSettings::defaults(AiProvider::Anthropic);
    AiProviderSettings deepseek = AiProviderSettings::defaults(AiProvider::DeepSeek);
    AiProviderSettings openai = AiProviderSettings::defaults(AiProvider::OpenAI);
    AiProviderSettings gemini = AiProviderSettings::defaults(AiProvider::Gemini);
    std::vector<crawl_config::SegmentRule> segments{};
    // Elements whose text is extracted for embeddings; unset means the whole body.
    std::optional<std::vector<std::string>> content_selectors{};
    // Elements left out of extracted text.
    std::optional<std::vector<std::string>> exclude_selectors =
        std::vector<std::string>{"nav", "footer", "aside", "script", "style", ".ads", "#comments"};
    audit_profiles::AnalyzerConfig analyzer_config{};
    bool disable_external_links = false;
    bool use_anthropic = false;
    bool use_deepseek = false;
    bool use_openai = false;
    bool use_gemini = false;
    bool enable_semantic_analysis = false;
    bool spa = false;
    bool enable_net_guard = false;

    // Provider settings are read (prompt files included) only for providers whose switch is on,
    // in the order Anthropic, DeepSeek, OpenAI, Gemini; the others keep their defaults.
    static CrawlerConfig from_crawl_config(const crawl_config::CrawlConfig& config,
                                           audit_profiles::AnalyzerConfig analyzer_config);
};

}  // namespace sitelens::crawler::crawler_state
