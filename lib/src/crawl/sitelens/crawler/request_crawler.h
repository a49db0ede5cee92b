// The crawler of plain HTTP mode: the crawl's shared state and one HTTP client built once for the
// crawl, and the fetch that turns one URL into a typed fetch record (fetch_record.h) for the page
// task, or into the record's JSON text for callers that want that form.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "sitelens/audit_profiles/audit_profile.h"
#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/crawler/fetch_record.h"
#include "sitelens/http/client.h"
#include "sitelens/http/response.h"
#include "sitelens/types/error.h"

namespace sitelens::crawler {

// Page bodies are read up to 10,485,760 bytes; the rest is never downloaded.
inline constexpr std::size_t PAGE_BODY_CAP = 10'485'760;
inline constexpr std::chrono::seconds PAGE_TIMEOUT{30};
inline constexpr std::chrono::seconds POOL_IDLE_TIMEOUT{30};

class RequestCrawler {
public:
    // Builds the client (no redirects, 30 s for the whole exchange, idle connections kept 30 s, the
    // configured user agent, the network guard when on) and the crawl state. When the client cannot
    // be built (an invalid user agent) the failure is logged; with the guard on the crawler has no
    // client, with it off it gets a client of default settings that keeps the 30 s time-out.
    // Switches the robots cache off for ignore_robots.
    static RequestCrawler from_plan(const crawl_config::CrawlConfig& config,
                                    std::shared_ptr<const crawl_config::CrawlPlan> plan);
    // With a plan of its own, for callers that start no crawl.
    static RequestCrawler create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config);

    // A handle on the crawler's client (handles share one connection pool), or "The network guard
    // could not be set up" when there is none.
    Result<http::Client> client() const;

    // One GET of `url` as a typed fetch record; `timeout` bounds the whole exchange, body included
    // (the crawl always passes 30 s). Fails only when no response arrived, or when the body of a 2xx
    // or 3xx response could not be read; the error is the HTTP client's own. Logs `log.ttfb_info`,
    // and `log.load_time_info` for 2xx and 3xx.
    static Result<FetchRecord> fetch_page(const http::Client& client, const std::string& url,
                                          std::chrono::milliseconds timeout = PAGE_TIMEOUT);

    // fetch_page written as the fetch record's JSON text.
    static Result<std::string> fetch_content_with_client(http::Client client, std::string url,
                                                         std::chrono::milliseconds timeout = PAGE_TIMEOUT);

    const crawler_state::CrawlerState& state() const { return state_; }
    bool guard() const { return guard_; }

private:
    RequestCrawler(crawler_state::CrawlerState state, std::optional<http::Client> client, bool guard)
        : state_(std::move(state)), client_(std::move(client)), guard_(guard) {}

    crawler_state::CrawlerState state_;
    std::optional<http::Client> client_;
    bool guard_;
};

// The body of a response whose transfer `fetch_content_with_client` ran, as UTF-8 text (decoded
// from the charset the page declares, or from windows-1252 when it declares none and is not
// UTF-8): "" for non-page content types, whose bodies are never read; the client's error when the
// body transfer failed.
Result<std::string> read_page_body(http::Response response);

// Whether a body with these headers is read as a page: true without Content-Type or with a value
// that is not visible ASCII; else when the lower-cased value contains "html" or "xml" or starts
// with "text/". The first Content-Type header counts.
bool is_page_content_type(const http::Response& head);

}  // namespace sitelens::crawler
