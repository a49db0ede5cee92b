// The crawler of one crawl: the request crawler of plain HTTP mode, or the browser crawler of
// headless-browser mode, which holds the crawl state alone and fetches through BrowserCrawler.
#pragma once

#include <memory>
#include <variant>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "sitelens/audit_profiles/audit_profile.h"
#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/crawler/request_crawler.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/types/error.h"

namespace sitelens::crawler {

class Crawler {
public:
    // Never fails. Logs the choice to the log file; for the browser crawler also warns once when
    // browsers will run without their sandbox, and switches the robots cache off for
    // ignore_robots (the request crawler does that itself).
    static Crawler from_plan(const crawl_config::CrawlConfig& config, std::shared_ptr<const crawl_config::CrawlPlan> plan);
    // With a plan of its own, for callers that start no crawl.
    static Crawler create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config);

    bool is_browser() const { return std::holds_alternative<crawler_state::CrawlerState>(variant_); }
    // The request crawler; null for the browser crawler.
    const RequestCrawler* request_crawler() const { return std::get_if<RequestCrawler>(&variant_); }
    const crawler_state::CrawlerState& state() const;

    // Crawls the site from `start_url`: sets the base domain, prefetches its robots.txt, stacks the
    // URL and runs the stack crawl. Fails with "Invalid URL" when the URL has no host (the browser
    // crawler takes file: URLs as "localhost"), or when the request crawler has no client.
    Result<void> crawl(runtime::Runtime& runtime, const std::string& start_url) const;
    // Crawls the pages the sitemap at `url` lists (nested sitemaps followed by the request crawler
    // only), through the same stack crawl. Memory that runs out during either crawl is thrown as
    // std::bad_alloc, once no page task runs any more.
    Result<void> crawl_sitemap(runtime::Runtime& runtime, const std::string& url) const;

private:
    using Variant = std::variant<RequestCrawler, crawler_state::CrawlerState>;
    explicit Crawler(Variant variant) : variant_(std::move(variant)) {}

    // The browser crawler is its crawl state alone.
    Variant variant_;
};

}  // namespace sitelens::crawler
