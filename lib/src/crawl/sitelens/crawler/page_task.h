// The work done for one dispatched URL (one page task): guard, same-site and robots tests, HEAD,
// the fetch, de-duplication by content digest, the page's analysis on the blocking pool, its row
// and outputs, and the links the crawl loop feeds back. The page travels as typed values: the
// fetch record's body becomes the page's text without a copy, is hashed once and parsed once, and
// the page's buffers are released as soon as its row is stored.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/crawler/fetch_record.h"
#include "sitelens/http/client.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/types/error.h"

namespace sitelens::page {
class Page;
}

namespace sitelens::crawler::crawler_state {

// Fetches one URL, or returns the fetcher's error. Called from page workers, several at once.
using Fetcher = std::function<Result<FetchRecord>(const std::string& url)>;

// The HTTP crawler's fetcher: GET with the crawler's shared client.
Fetcher request_fetcher(http::Client client);
// The headless-browser crawler's fetcher: one browser per page, with the crawl's user agent.
Fetcher browser_fetcher(const CrawlerState& state);

struct UrlOutcome {
    // Only filled together with `page`.
    std::vector<std::string> links;
    // Present only for an internal page that was fetched and analysed. Its row is stored and its
    // buffers (text, parsed document) are released already.
    std::shared_ptr<page::Page> page;
};

// Every per-URL failure it reports itself is an outcome without a page; the errors it returns
// it has not reported, and the loop reports them with the URL.
Result<UrlOutcome> process_url(const CrawlerState& state, runtime::Runtime& runtime, const std::string& url,
                               const http::Client& page_client, const Fetcher& fetcher);

}  // namespace sitelens::crawler::crawler_state
