// The crawl loop and the work done for one URL. process_stack takes URLs from the crawl's stack,
// spaces and bounds their dispatch, runs one page task per URL on the runtime's workers and feeds
// the links of finished pages back onto the stack until the page limit is met or nothing is left.
// process_url is one page task: guard, same-site and robots tests, HEAD, fetch, de-duplication,
// analysis on the blocking pool, storage and the page's links.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/http/client.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/types/error.h"

namespace sitelens::page {
class Page;
}

namespace sitelens::crawler::crawler_state {

// Fetches one URL and returns its fetch record (the compact JSON the crawl utilities read back)
// or the fetcher's error. Called from page workers, several at once.
using Fetcher = std::function<Result<std::string>(const std::string& url)>;

// The HTTP crawler's fetcher: GET with the crawler's shared client.
Fetcher request_fetcher(http::Client client);
// The headless-browser crawler's fetcher: one browser per page, with the crawl's user agent.
Fetcher browser_fetcher(const CrawlerState& state);

struct UrlOutcome {
    // Only filled together with `page`.
    std::vector<std::string> links;
    // Present only for an internal page that was fetched and analysed.
    std::shared_ptr<page::Page> page;
};

// Every per-URL failure it reports itself is an outcome without a page; the errors it returns
// are those the loop drops silently.
Result<UrlOutcome> process_url(const CrawlerState& state, runtime::Runtime& runtime, const std::string& url,
                               const http::Client& page_client, const Fetcher& fetcher);

// Runs until the crawl is finished. Page tasks run on `runtime.workers()`, analysis on
// `runtime.blocking()`; sleeps end early when the runtime shuts down.
void process_stack(const CrawlerState& state, runtime::Runtime& runtime, const Fetcher& fetcher);

}  // namespace sitelens::crawler::crawler_state
