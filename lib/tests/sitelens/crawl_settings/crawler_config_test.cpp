// Per-crawl settings: defaults, and what is taken from the crawl configuration.
#include "sitelens/crawl_settings/crawler_config.h"

#include <gtest/gtest.h>

namespace sitelens::crawler::crawler_state {
namespace {

using analyzers::ai_settings::AiProvider;
using analyzers::ai_settings::AiProviderSettings;

TEST(CrawlerConfig, Defaults) {
    const CrawlerConfig config;
    EXPECT_EQ(config.user_agent, "Quillmark/1.0");
    EXPECT_EQ(config.anthropic, AiProviderSettings::defaults(AiProvider::Anthropic));
    EXPECT_EQ(config.deepseek, AiProviderSettings::defaults(AiProvider::DeepSeek));
    EXPECT_EQ(config.openai, AiProviderSettings::defaults(AiProvider::OpenAI));
    EXPECT_EQ(config.gemini, AiProviderSettings::defaults(AiProvider::Gemini));
    // Unset, not an empty list, whereas the exclude selectors start out filled.
    EXPECT_EQ(config.content_selectors, std::nullopt);
    EXPECT_EQ(config.exclude_selectors,
              (std::vector<std::string>{"nav", "footer", "aside", "script", "style", ".ads", "#comments"}));
    EXPECT_EQ(config.analyzer_config.profile, audit_profiles::AuditProfile::Full);
    EXPECT_TRUE(config.segments.empty());
    // One check for four switches: a single one that defaults to on fails it.
    EXPECT_FALSE(config.spa || config.enable_net_guard || config.use_openai || config.disable_external_links);
}

// Both providers get their own model and key, but only one has its switch on, so the different
// results can only come from the switch.
TEST(CrawlerConfig, ProvidersWithTheirSwitchOffKeepDefaults) {
    auto crawl = crawl_config::CrawlConfig::with_url("https://a.test/");
    crawl.openai_model = "gpt-custom";
    crawl.openai_api_key = "sk-openai";
    crawl.use_anthropic = true;
    crawl.anthropic_model = "claude-custom";
    crawl.anthropic_api_key = "sk-anthropic";
    const auto config = CrawlerConfig::from_crawl_config(crawl, {});
    // The custom model and key are both dropped; the settings are not merged in part.
    EXPECT_EQ(config.openai, AiProviderSettings::defaults(AiProvider::OpenAI));
    // The third field stays empty because the crawl sets only a model and a key.
    EXPECT_EQ(config.anthropic,
              (AiProviderSettings{"claude-custom", std::string("sk-anthropic"), std::nullopt, AiProvider::Anthropic}));
    EXPECT_TRUE(config.use_anthropic);
    EXPECT_FALSE(config.use_openai);
}

// The user agent, segments and profile differ from the defaults tested above, so a field that is
// not copied shows up as a failure.
TEST(CrawlerConfig, CopiesUserAgentSegmentsFlagsAndAnalyzerConfig) {
    auto crawl = crawl_config::CrawlConfig::with_url("https://a.test/");
    crawl.user_agent = "Bot/3";
    crawl.segments = {{"blog", "/blog/"}, {"docs", "/docs/"}};
    crawl.disable_external_links = true;
    crawl.enable_semantic_analysis = true;
    crawl.spa = true;
    crawl.enable_net_guard = true;
    crawl.use_gemini = true;
    // Analyzer choices are not part of the crawl configuration; they reach the result through the
    // second argument.
    audit_profiles::AnalyzerConfig analyzers;
    analyzers.profile = audit_profiles::AuditProfile::QuickScan;
    analyzers.disabled = {3};
    const auto config = CrawlerConfig::from_crawl_config(crawl, analyzers);
    EXPECT_EQ(config.user_agent, "Bot/3");
    // Fatal, since the second segment is indexed next.
    ASSERT_EQ(config.segments.size(), 2u);
    EXPECT_EQ(config.segments[1].name, "docs");
    EXPECT_EQ(config.segments[1].rule, "/docs/");
    EXPECT_TRUE(config.disable_external_links && config.enable_semantic_analysis && config.spa && config.enable_net_guard &&
                config.use_gemini);
    // Switching one provider on leaves the other three off.
    EXPECT_FALSE(config.use_anthropic || config.use_deepseek || config.use_openai);
    EXPECT_EQ(config.analyzer_config.profile, audit_profiles::AuditProfile::QuickScan);
    EXPECT_EQ(config.analyzer_config.disabled, (std::set<audit_profiles::AnalyzerCategory>{3}));
    // Nothing in the crawl sets these, so the seven default selectors remain.
    EXPECT_EQ(config.exclude_selectors->size(), 7u);
}

}  // namespace
}  // namespace sitelens::crawler::crawler_state
