// Choosing and building the crawler of one crawl.
#include "sitelens/crawler/factory.h"

#include "sitelens/crawler/browser_crawler.h"
#include "sitelens/log/log.h"

namespace sitelens::crawler {

namespace {

// Log target passed with the messages that create() writes through logf.
constexpr std::string_view TARGET = "quillmark_lib::sitelens::crawler::factory";

}  // namespace

// The spa flag alone picks the variant: false stores a RequestCrawler, true stores a bare
// CrawlerState, and state() has to tell the two apart later. analyzer_config is moved on just one
// of the two paths.
Crawler Crawler::create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config) {
    log::logf(log::Level::Info, TARGET,
              "Creating crawler with is_spa={}, disable_external_links={}, use_anthropic_analyzer={}, "
              "use_deepseek_analyzer={}, use_openai_analyzer={}, use_gemini_analyzer={}, user_agent={}",
              config.spa, config.disable_external_links, config.use_anthropic, config.use_deepseek, config.use_openai,
              config.use_gemini, config.user_agent);
    if (!config.spa) {
        log::logf(log::Level::Info, TARGET, "Using RequestCrawler");
        return Crawler(RequestCrawler::create(config, std::move(analyzer_config)));
    }
    log::logf(log::Level::Info, TARGET, "Using BrowserCrawler");
    BrowserCrawler::warn_if_unsandboxed();
    auto state = crawler_state::CrawlerState::create(config, std::move(analyzer_config));
    // The cache gets the inverse of ignore_robots, and gets it before the state is moved into the
    // Crawler.
    state.robots_cache->set_enabled(!config.ignore_robots);
    if (config.ignore_robots) log::info("log.robots_ignored");
    return Crawler(std::move(state));
}

const crawler_state::CrawlerState& Crawler::state() const {
    if (const auto* request = std::get_if<RequestCrawler>(&variant_)) return request->state();
    // std::get throws std::bad_variant_access for any other alternative, so a new kind of crawler
    // needs a branch of its own here.
    return std::get<crawler_state::CrawlerState>(variant_);
}

}  // namespace sitelens::crawler
