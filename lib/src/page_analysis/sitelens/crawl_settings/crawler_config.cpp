// CrawlerConfig from a crawl configuration.
#include "sitelens/crawl_settings/crawler_config.h"

namespace sitelens::crawler::crawler_state {

namespace {

using analyzers::ai_settings::AiProvider;
using analyzers::ai_settings::AiProviderSettings;

// Derives the settings of one crawl from its configuration, handling the four AI providers alike.
// A provider that is switched on gets its settings from its key, model and prompt file; one that
// is off gets the defaults, so its prompt file is not passed on. The remaining values are copied
// over, and what is not assigned keeps the default of its declaration.
AiProviderSettings provider_settings(bool used, AiProvider provider, const std::optional<std::string>& api_key,
                                     const std::string& model, const std::optional<std::string>& prompt_file,
                                     const std::optional<std::string>& base_url) {
    auto settings = used ? AiProviderSettings::from_config(provider, api_key, model, prompt_file)
                         : AiProviderSettings::defaults(provider);
    // Set after the choice, so a configured base URL reaches a provider that is switched off too.
    // An absent one becomes an empty string.
    settings.base_url = base_url.value_or("");
    return settings;
}

}  // namespace

CrawlerConfig CrawlerConfig::from_crawl_config(const crawl_config::CrawlConfig& config,
                                               audit_profiles::AnalyzerConfig analyzer_config) {
    CrawlerConfig settings;
    settings.user_agent = config.user_agent;
    // Built one statement at a time: prompt-file warnings come out in this order.
    settings.anthropic = provider_settings(config.use_anthropic, AiProvider::Anthropic, config.anthropic_api_key,
                                           config.anthropic_model, config.anthropic_prompt_file,
                                           config.anthropic_base_url);
    settings.deepseek = provider_settings(config.use_deepseek, AiProvider::DeepSeek, config.deepseek_api_key,
                                          config.deepseek_model, config.deepseek_prompt_file, config.deepseek_base_url);
    settings.openai = provider_settings(config.use_openai, AiProvider::OpenAI, config.openai_api_key, config.openai_model,
                                        config.openai_prompt_file, config.openai_base_url);
    settings.gemini = provider_settings(config.use_gemini, AiProvider::Gemini, config.gemini_api_key, config.gemini_model,
                                        config.gemini_prompt_file, config.gemini_base_url);
    settings.segments = config.segments;
    // The parameter is held by value, so moving from it leaves the caller's own copy alone.
    settings.analyzer_config = std::move(analyzer_config);
    settings.disable_external_links = config.disable_external_links;
    // The switches are carried beside the provider settings because a provider that is off still
    // has filled-in defaults: only the flag tells the two cases apart.
    settings.use_anthropic = config.use_anthropic;
    settings.use_deepseek = config.use_deepseek;
    settings.use_openai = config.use_openai;
    settings.use_gemini = config.use_gemini;
    settings.enable_semantic_analysis = config.enable_semantic_analysis;
    settings.spa = config.spa;
    settings.enable_net_guard = config.enable_net_guard;
    return settings;
}

}  // namespace sitelens::crawler::crawler_state
