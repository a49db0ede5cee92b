// Choosing and building the crawler of one crawl.
#include "sitelens/crawler/factory.h"

#include "sitelens/crawler/browser_crawler.h"
#include "sitelens/crawler/crawl_loop.h"
#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/crawler/sitemap.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"

namespace sitelens::crawler {

namespace {

// Chooses between plain HTTP and headless-browser crawling by config.spa and runs crawls through
// whichever the variant holds. A crawl from a start URL writes the base domain first, then
// prefetches robots.txt and stacks the URL, and last hands the shared state to process_stack with
// the fetcher of its mode. That call blocks until the crawl is finished. Sitemap crawls branch on
// the same variant but are carried out by the sitemap functions.
constexpr std::string_view TARGET = "quillmark_lib::sitelens::crawler::factory";
constexpr std::string_view BROWSER_TARGET = "quillmark_lib::sitelens::crawler::browser_crawler";

// Has to run before process_stack, which takes its first URL from the stack filled here.
void stack_start(const crawler_state::CrawlerState& state, const std::string& start_url) {
    state.robots_cache->prefetch(start_url);
    state.stack->write()->push_back(start_url);
}

}  // namespace

// The plan is built here and then shared as const, so from_plan treats it like one handed in by a
// caller.
Crawler Crawler::create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config) {
    return from_plan(config, std::make_shared<const crawl_config::CrawlPlan>(
                                 crawl_config::CrawlPlan::with_categories(config, std::move(analyzer_config))));
}

Crawler Crawler::from_plan(const crawl_config::CrawlConfig& config, std::shared_ptr<const crawl_config::CrawlPlan> plan) {
    log::logf(log::Level::Info, TARGET,
              "Creating crawler with is_spa={}, disable_external_links={}, use_anthropic_analyzer={}, "
              "use_deepseek_analyzer={}, use_openai_analyzer={}, use_gemini_analyzer={}, user_agent={}",
              config.spa, config.disable_external_links, config.use_anthropic, config.use_deepseek, config.use_openai,
              config.use_gemini, config.user_agent);
    if (!config.spa) {
        log::logf(log::Level::Info, TARGET, "Using RequestCrawler");
        return Crawler(RequestCrawler::from_plan(config, std::move(plan)));
    }
    log::logf(log::Level::Info, TARGET, "Using BrowserCrawler");
    BrowserCrawler::warn_if_unsandboxed();
    auto state = crawler_state::CrawlerState::from_plan(config, std::move(plan));
    // This has to be settled before the crawl starts, because stack_start already asks the cache
    // for the robots.txt of the start URL.
    state.robots_cache->set_enabled(!config.ignore_robots);
    if (config.ignore_robots) log::info("log.robots_ignored");
    return Crawler(std::move(state));
}

// The variant has only two alternatives, so once the request crawler is ruled out std::get finds
// the state. The reference points into this Crawler and must not outlive it.
const crawler_state::CrawlerState& Crawler::state() const {
    if (const auto* request = std::get_if<RequestCrawler>(&variant_)) return request->state();
    return std::get<crawler_state::CrawlerState>(variant_);
}

// Const although it changes the crawl, because the domain, stack and robots cache are reached
// through pointers in the state. Success means that the loop ran to its end, not that pages were
// fetched: process_stack returns nothing, so failures of single pages do not show in the result.
Result<void> Crawler::crawl(runtime::Runtime& runtime, const std::string& start_url) const {
    const auto& crawl_state = state();
    if (const auto* request = request_crawler()) {
        auto client = request->client();
        // A missing client or an invalid URL returns before the base domain or the stack is
        // touched.
        if (!client) return tl::unexpected(client.error());
        log::info_with_params("log.fetching_url", {{"url", start_url}});
        const auto domain = crawler_state::utils::extract_domain(start_url);
        if (!domain) return fail("Invalid URL");
        log::info_with_params("log.extracted_domain", {{"domain", *domain}});
        *crawl_state.base_domain->write() = *domain;
        stack_start(crawl_state, start_url);
        crawler_state::process_stack(crawl_state, runtime, crawler_state::request_fetcher(std::move(*client)));
        return {};
    }
    log::logf(log::Level::Info, BROWSER_TARGET, "BrowserCrawler: Attempting to extract domain from {}", start_url);
    if (start_url.starts_with("file://")) {
        log::logf(log::Level::Info, BROWSER_TARGET, "File URL detected: {}", start_url);
        *crawl_state.base_domain->write() = "localhost";
    } else {
        const auto domain = crawler_state::utils::extract_domain(start_url);
        if (!domain) return fail("Invalid URL");
        log::logf(log::Level::Info, BROWSER_TARGET, "Extracted domain: {}", *domain);
        *crawl_state.base_domain->write() = *domain;
    }
    stack_start(crawl_state, start_url);
    // The browser fetcher is built from the crawl state, where the request fetcher above takes
    // over the HTTP client.
    crawler_state::process_stack(crawl_state, runtime, crawler_state::browser_fetcher(crawl_state));
    return {};
}

Result<void> Crawler::crawl_sitemap(runtime::Runtime& runtime, const std::string& url) const {
    if (const auto* request = request_crawler()) return sitemap::crawl_sitemap(*request, runtime, url);
    return sitemap::crawl_sitemap_browser(state(), runtime, url);
}

}  // namespace sitelens::crawler
