// The crawl loop and the per-URL pipeline.
#include "sitelens/crawler/crawler_state/url_processing.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/crawler/browser_crawler.h"
#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/crawler/request_crawler.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/page/formatters/json.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/page/page.h"
#include "sitelens/runtime/completion_queue.h"
#include "sitelens/storage/analyzer_output.h"
#include "sitelens/storage/page_data.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::crawler::crawler_state {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view TARGET = "quillmark_lib::sitelens::crawler::crawler_state::url_processing";
constexpr std::string_view APP_VERSION = "26.11.9";
constexpr auto PAGE_CLIENT_TIMEOUT = 30s;
// Limits only what robots.txt asks for; a configured rate limit above 60 s is kept in full.
constexpr auto CRAWL_DELAY_CAP = std::chrono::nanoseconds(60s);
// Most URLs taken off the stack in one turn of the loop, even when more slots are free.
constexpr std::size_t BATCH_LIMIT = 10;
constexpr int EXTERNAL_HEAD_TRIES = 3;
constexpr auto FINAL_WAIT_STEP = 100ms;

template <class... Args>
void diagnostic(fmt::format_string<Args...> pattern, Args&&... args) {
    log::logf(log::Level::Info, TARGET, pattern, std::forward<Args>(args)...);
}

// One count of `in_flight`, taken when a URL is dispatched and released however its task ends:
// by the task when its pipeline returns, or with the task itself when it fails, throws or never
// runs, so the loop's end test and final wait always finish.
class InFlightSlot {
public:
    // Counts at construction, so the slot must exist before its task is submitted; `count` must
    // not be null.
    explicit InFlightSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
        count_->fetch_add(1);
    }
    // Moving leaves the source's pointer null, so its destructor releases nothing and the count
    // drops once, however often the slot is moved into and within a task.
    InFlightSlot(InFlightSlot&& other) noexcept : count_(std::move(other.count_)) {}
    InFlightSlot& operator=(InFlightSlot&&) = delete;
    InFlightSlot(const InFlightSlot&) = delete;
    InFlightSlot& operator=(const InFlightSlot&) = delete;
    ~InFlightSlot() { release(); }

    // May be called more than once: the reset makes later calls, including the destructor's, do
    // nothing.
    void release() {
        if (count_) count_->fetch_sub(1);
        count_.reset();
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

// The ordered JSON type keeps the insertion order, giving for example
// {"concurrent_requests":5,"disable_external_links":false}. The concurrency is the configured one,
// so a 0 is written as 0 although the loop then runs one task.
std::string page_settings_json(const CrawlerState& state) {
    nlohmann::ordered_json settings;
    settings["concurrent_requests"] = static_cast<std::uint64_t>(state.concurrency);
    settings["disable_external_links"] = state.config->disable_external_links;
    return settings.dump();
}

std::optional<std::string> segment_of(const CrawlerState& state, std::string_view url) {
    if (!state.segmentation) return std::nullopt;
    return state.segmentation->get_segment(url);
}

void page_error(const std::string& url, const std::string& error) {
    log::error_with_params("log.page_analysis_error", {{"url", url}, {"error", error}});
}

// Counts a URL as internal when the base domain is not set yet or no host can be read from it;
// such URLs go through the page pipeline rather than the external check. The base is copied, so
// its lock is not held during the comparison.
bool is_internal(const CrawlerState& state, const std::string& url) {
    const auto base = *state.base_domain->read();
    if (!base) return true;
    const auto host = utils::extract_domain(url);
    return !host || utils::is_same_site(*host, *base);
}

// Whether the external URL answers at all; a row with its status is stored when it does.
void check_external(const CrawlerState& state, runtime::Runtime& runtime, const std::string& url,
                    const http::Client& client) {
    std::optional<std::string> last_error;
    std::optional<http::Response> answer;
    // Only a request without an answer is tried again. Any HTTP status, a 404 or 500 included, is
    // an answer and ends the loop.
    for (int attempt = 1; attempt <= EXTERNAL_HEAD_TRIES; ++attempt) {
        auto response = client.send(http::Request::head(url));
        if (response) {
            answer = std::move(*response);
            break;
        }
        last_error = response.error().display();
        // Waits 100 ms after the first failure and 200 ms after the second; the last failure is
        // reported without a wait.
        if (attempt < EXTERNAL_HEAD_TRIES) runtime.shutdown_signal().sleep_for(100ms * attempt);
    }
    if (!answer) {
        page_error(url, fmt::format("Network request failed for {} after retries: {}", url,
                                    last_error.value_or("unknown error")));
        return;
    }
    // The database and session locks are taken only after the network work, so slow external hosts
    // do not hold them.
    const auto database = state.db->read();
    const auto session = state.session_id->read();
    if (!*database || !*session) return;
    // The row has an empty body and no outgoing links: only the status of an external URL is
    // recorded.
    const auto row = storage::PageData::create(url, "", {}, {}, answer->status, page_settings_json(state),
                                               std::string(APP_VERSION), std::nullopt, std::nullopt,
                                               segment_of(state, url));
    (void)(*database)->insert_page(row, *session);
}

// The charset named by a Content-Type value: "utf-8" when none is named.
std::string charset_of(const http::HeaderMap& headers) {
    const auto found = headers.find("content-type");
    if (found == headers.end() || found->second.empty()) return "utf-8";
    const std::string& value = found->second;
    std::size_t start = 0;
    // Walks the parts between semicolons. The last part ends at the value's size, which sets
    // `start` one past it and stops the loop; an empty part after a trailing semicolon is still
    // visited harmlessly.
    while (start <= value.size()) {
        const auto end = std::min(value.find(';', start), value.size());
        const auto piece = unicode::trim_white_space(std::string_view(value).substr(start, end - start));
        // The parameter name is compared in lower case, but the charset is cut from the original
        // text and keeps its case: `text/html; Charset="UTF-8"` yields UTF-8.
        if (ascii::to_lower(piece).starts_with("charset=")) {
            auto name = piece.substr(piece.find('=') + 1);
            // Anything from a second equals sign on is dropped before the quotes are stripped.
            name = unicode::trim_white_space(name.substr(0, name.find('=')));
            for (const char quote : {'"', '\''}) {
                while (!name.empty() && name.front() == quote) name.remove_prefix(1);
                while (!name.empty() && name.back() == quote) name.remove_suffix(1);
            }
            return std::string(name);
        }
        start = end + 1;
    }
    return "utf-8";
}

std::optional<std::string> redirect_target(const std::string& url, const utils::PerformanceMetrics& metrics,
                                           const http::HeaderMap& headers) {
    std::optional<std::string> location = metrics.location;
    if (!location) {
        if (auto found = headers.find("location"); found != headers.end()) location = found->second;
        else if (auto upper = headers.find("Location"); upper != headers.end()) location = upper->second;
    }
    if (!location) return std::nullopt;
    auto base = url::parse(url);
    if (!base) return location;
    auto joined = base->join(*location);
    if (!joined) return location;
    return std::string(joined->href());
}

// Carries the page back from the blocking job with the result of its analysis, so that a failed
// analysis can be told from a job that failed itself.
struct Analysed {
    std::shared_ptr<page::Page> page;
    Result<void> outcome;
};

// `links` is the page's outgoing links (internal, then external).
void store_page(const CrawlerState& state, const page::Page& page, const std::vector<std::string>& links,
                std::int32_t status, const http::HeaderMap& headers) {
    diagnostic("Page analysis completed for: {}", page.url);
    // Both locks stay held through the insert, so the database and the session id used for the row
    // belong together.
    const auto database = state.db->read();
    const auto session = state.session_id->read();
    if (!*database || !*session) {
        log::error_with_params("log.database_not_initialized", {{"url", page.url}});
        return;
    }
    // Stays empty when the links cannot be written as JSON; the page is then stored without its
    // link list rather than lost.
    std::optional<std::string> outgoing;
    try {
        outgoing = json::dump(nlohmann::json(links));
    } catch (const nlohmann::json::exception&) {
    }
    const auto row = storage::PageData::create(page.url, page.html.value_or(""), {}, headers, status,
                                               page_settings_json(state), std::string(APP_VERSION),
                                               page.redirected_to, std::move(outgoing), segment_of(state, page.url));
    std::vector<storage::AnalyzerOutput> outputs;
    // The stored form has its keys sorted: the same text as writing the record and reading it
    // back into a sorted value, without that round trip.
    try {
        outputs.push_back(storage::AnalyzerOutput::from_text(
            0, "complete_analysis", json::dump_sorted(page::formatters::json::to_value(page.to_output()))));
    } catch (const std::exception&) {
    }
    // Pages without warnings get no "warnings" output at all, not an empty array.
    if (!page.warnings.empty()) {
        nlohmann::json warnings = nlohmann::json::array();
        for (const auto& warning : page.warnings) warnings.push_back(page::output::to_json_value(warning));
        outputs.push_back(storage::AnalyzerOutput::create(0, "warnings", warnings));
    }
    const auto page_id = (*database)->insert_page_with_outputs(row, *session, std::move(outputs));
    // A failed insert is logged but not passed on: process_url still returns the page, so it
    // counts towards the page limit and its links are followed.
    if (!page_id) {
        log::error_with_params("log.database_error", {{"url", page.url}, {"error", page_id.error().display()}});
        return;
    }
    diagnostic("Page stored successfully with ID: {}", *page_id);
}

}  // namespace

// The returned function owns the client, so it can outlive the caller's copy.
Fetcher request_fetcher(http::Client client) {
    return [client = std::move(client)](const std::string& url) {
        return RequestCrawler::fetch_content_with_client(client, url);
    };
}

// Copies the two settings it needs instead of the state, so the fetcher does not keep the crawl's
// shared parts alive.
Fetcher browser_fetcher(const CrawlerState& state) {
    return [user_agent = state.config->user_agent, guard = state.config->enable_net_guard](const std::string& url) {
        return BrowserCrawler::fetch_content_from_spa(url, user_agent, guard);
    };
}

// Takes one URL through guard, site and robots checks, then HEAD, content fetch, de-duplication,
// analysis and storage. An empty outcome means the URL was dealt with but gave no page; an error
// means the pipeline failed. The loop counts neither as a page and gets no links from either.
Result<UrlOutcome> process_url(const CrawlerState& state, runtime::Runtime& runtime, const std::string& url,
                               const http::Client& page_client, const Fetcher& fetcher) {
    const CrawlerConfig& config = *state.config;
    // Comes first because each later step may send a request to the URL.
    if (config.enable_net_guard) {
        if (auto allowed = net_guard::check_url_literal_str(url); !allowed) {
            log::warn_with_params("log.page_analysis_error", {{"url", url}, {"error", allowed.error().display()}});
            return UrlOutcome{};
        }
    }

    // External URLs leave here, before the robots check: they get a HEAD request only, are never
    // analysed and yield no links.
    if (!is_internal(state, url)) {
        check_external(state, runtime, url, page_client);
        return UrlOutcome{};
    }

    // A blocked URL is recorded with its settings and segment, and neither its HEAD request nor
    // its content fetch is made.
    if (!state.robots_cache->is_allowed(url)) {
        robots::record_blocked_url(url, *state.db, *state.session_id, page_settings_json(state), segment_of(state, url));
        return UrlOutcome{};
    }

    const auto parsed = url::parse(url);
    const std::string scheme = parsed ? std::string(parsed->scheme()) : "https";

    // These defaults remain when the HEAD request fails in headless-browser mode, where the fetch
    // goes on regardless; the empty headers then make the charset "utf-8". In the plain mode a
    // failed HEAD ends the task.
    int head_status = 200;
    http::HeaderMap headers;
    if (auto head = page_client.send(http::Request::head(url))) {
        head_status = head->status;
        headers = std::move(head->headers);
    } else if (!config.spa) {
        const auto text = fmt::format("Network request failed for {}: {}", url, head.error().display());
        page_error(url, text);
        return fail(text);
    }
    const std::string charset = charset_of(headers);

    // is_internal lets every URL pass while the base domain is unset, so it has to be checked
    // again here: the page cannot be built without it.
    const auto base_domain = *state.base_domain->read();
    if (!base_domain) return fail("Base domain not set");
    auto record = fetcher(url);
    if (!record) {
        page_error(url, fmt::format("Content fetch failed for {}: {}", url, record.error().display()));
        return tl::unexpected(record.error());
    }
    auto metrics = utils::extract_performance_metrics(*record);
    // The stored status is that of the answer whose content is stored: the GET's, or in
    // headless-browser mode the plain download's (0 when none answered), never the HEAD's.
    const int status = metrics.status_code ? *metrics.status_code : (config.spa ? 0 : head_status);
    const std::string digest = utils::sha1_hex(metrics.content);

    // Only successful pages are de-duplicated: redirects, error answers (one site's 404 page
    // served for many broken URLs) and empty bodies each keep their row.
    const bool redirect = (status >= 300 && status <= 399) || metrics.location.has_value();
    if (status >= 200 && status <= 299 && !redirect && !metrics.content.empty()) {
        // The insert tests and claims the digest under one write lock, so of two tasks that fetch
        // the same body at once just one goes on. The other returns without a row, a page count or
        // links.
        if (!state.content_hashes->write()->insert(digest).second) return UrlOutcome{};
    }

    auto created = page::Page::create(url, fmt::format("{}://{}", scheme, *base_domain), true, true, charset, state.config);
    if (!created) return tl::unexpected(created.error());
    auto page = std::make_shared<page::Page>(std::move(*created));
    page->content.content_hash = digest;
    page->raw_html = utils::extract_raw_content(*record);
    page->ttfb_millis = metrics.ttfb_ms;
    page->total_load_time_millis = metrics.total_load_time_ms;
    page->redirected_to = redirect_target(url, metrics, headers);
    // Frees the fetched record before the analysis, so the two do not add up in memory. Whatever
    // is needed from the record must be read above this point.
    record->clear();
    record->shrink_to_fit();

    const bool semantic = config.enable_semantic_analysis;
    const std::string session = state.session_id->read()->value_or("");
    // The job owns what it reads, so it stays sound even if this task stopped waiting for it.
    auto job = runtime.spawn_blocking([state, page, content = std::move(metrics.content), headers, semantic,
                                       session]() mutable {
        Analysed done{page, {}};
        if (semantic) {
            // Copies the shared handles, so the slots' locks are released before the long analysis
            // starts.
            const auto generator = *state.embedding_generator->read();
            const auto vectors = *state.vector_storage->read();
            done.outcome = page->analyze_with_semantics(content, &headers, generator, vectors, *state.keyword_analyzer, session);
        } else {
            done.outcome = page->analyze(content, &headers);
        }
        return done;
    });
    // Blocks this worker until the analysis ends, so the page task keeps its concurrency slot the
    // whole time.
    auto analysed = job.get();
    if (!analysed) return tl::unexpected(analysed.error());
    // The job ran but the page could not be analysed: the error is logged and the URL ends without
    // a row or a page count.
    if (!analysed->outcome) {
        page_error(url, analysed->outcome.error().display());
        return UrlOutcome{};
    }

    UrlOutcome outcome;
    outcome.links = page->resources.get_all_links();
    // Must run before the redirect target is added below: the stored list holds just the links
    // found in the page, while the loop also gets the target to crawl.
    store_page(state, *page, outcome.links, status, headers);
    if (page->redirected_to) outcome.links.push_back(*page->redirected_to);
    diagnostic("Extracted {} links from page", outcome.links.size());
    outcome.page = std::move(page);
    return outcome;
}

namespace {

// What the loop keeps of a finished task: the page itself is already stored.
struct Finished {
    std::string url;
    std::vector<std::string> links;
    // The page's URL when the task yielded an analysed page.
    std::optional<std::string> page_url;
};

// With a rate limit of 500 ms, a Crawl-delay of 2 s gives 2 s, one of 300 s gives 60 s and one of
// 200 ms leaves 500 ms.
std::chrono::nanoseconds dispatch_delay(const CrawlerState& state, const std::string& url) {
    std::chrono::nanoseconds delay = state.rate_limit;
    if (!state.robots_cache->enabled()) return delay;
    if (const auto rules = state.robots_cache->cached_rules(url); rules && rules->crawl_delay) {
        delay = std::max(delay, std::min(*rules->crawl_delay, CRAWL_DELAY_CAP));
    }
    return delay;
}

// The client of the pipeline's HEAD requests: no redirects, 30 s, the crawl's user agent, the
// guard when on. Its settings are the same for every URL, so one is built per crawl and its
// connections are reused.
class PageClient {
public:
    explicit PageClient(const CrawlerState& state) {
        http::ClientOptions options;
        // Redirects are not followed, so the HEAD answer shows the URL's own status and its
        // location header, which redirect_target reads.
        options.redirects = http::RedirectPolicy::none();
        options.user_agent = state.config->user_agent;
        options.timeout = PAGE_CLIENT_TIMEOUT;
        // Twice the number of tasks, and at least 2: a concurrency of 8 gives a pool of 16.
        options.pool_size = std::max<std::size_t>(state.concurrency, 1) * 2;
        auto built = http::Client::build(net_guard::apply(std::move(options), state.config->enable_net_guard));
        if (built) {
            client_ = std::move(*built);
            return;
        }
        error_ = built.error().display();
        if (state.config->enable_net_guard) return;
        log::logf(log::Level::Warn, TARGET, "Could not build the page client ({}); using default settings with a {} s time-out",
                  error_, PAGE_CLIENT_TIMEOUT.count());
        // Stand-in of default settings, with the time-out kept so a silent server cannot hold a task.
        http::ClientOptions fallback;
        fallback.timeout = PAGE_CLIENT_TIMEOUT;
        if (auto plain = http::Client::build(std::move(fallback))) {
            client_ = std::move(*plain);
        } else {
            log::logf(log::Level::Warn, TARGET, "Could not build a stand-in page client: {}", plain.error().display());
        }
    }

    // The client for a URL about to be dispatched; with the guard on a client that could not be
    // built is reported for each URL, which is then skipped.
    std::optional<http::Client> for_url(const std::string& url) const {
        // The loop marks a URL as visited before asking for its client, so one turned away here is
        // not stacked again by feed_back.
        if (!client_) {
            log::warn_with_params("log.page_analysis_error", {{"url", url}, {"error", error_}});
        }
        return client_;
    }

private:
    std::optional<http::Client> client_;
    std::string error_;
};

// Pushes the links a finished page yielded: internal ones always, external ones unless the crawl
// keeps to its site. Links already waiting are not looked for.
void feed_back(const CrawlerState& state, const std::vector<std::string>& links) {
    // The base domain stays read-locked throughout; the stack is locked before `visited`, the
    // order that process_stack uses too. Taking them the other way round could deadlock.
    const auto base = state.base_domain->read();
    auto stack = state.stack->write();
    const auto visited = state.visited->read();
    for (const auto& link : links) {
        if (visited->contains(link)) continue;
        // Without a base domain no link can be told to be external, so each unvisited one is
        // stacked.
        if (!*base) {
            stack->push_back(link);
            continue;
        }
        const auto host = utils::extract_domain(link);
        // A link without a readable host is dropped here, unlike in is_internal, which would take
        // it as internal.
        if (!host) continue;
        if (utils::is_same_site(*host, **base) || !state.config->disable_external_links) stack->push_back(link);
    }
}

}  // namespace

// Each turn checks the page limit, fills free slots from the stack and then takes in at most one
// finished task. Results are handled on this thread alone, so page counting and link feedback need
// no ordering between tasks.
void process_stack(const CrawlerState& state, runtime::Runtime& runtime, const Fetcher& fetcher) {
    log::info("log.starting_stack");
    std::size_t concurrency = state.concurrency;
    if (concurrency == 0) {
        // A loop without a slot would never dispatch nor end.
        log::logf(log::Level::Warn, TARGET, "Concurrency of 0 requested; crawling with 1");
        concurrency = 1;
    }
    // One copy of the fetcher shared by the tasks, so they do not depend on the caller's
    // reference.
    const auto shared_fetcher = std::make_shared<const Fetcher>(fetcher);
    const PageClient page_client(state);
    runtime::CompletionQueue<Finished> handles;
    std::uint64_t next_id = 0;
    std::uint32_t iteration = 0;
    if (state.max_pages) log::info_with_params("log.page_limit", {{"limit", std::to_string(*state.max_pages)}});

    // Called only when `max_pages` is set. Clearing the stack drops the URLs that still wait, so
    // none of them is dispatched later.
    const auto limit_reached = [&state] {
        log::warn_with_params("log.page_limit_reached", {{"limit", std::to_string(*state.max_pages)}});
        state.stack->write()->clear();
    };

    for (;;) {
        ++iteration;
        if (iteration % 50 == 0) {
            diagnostic("Stack size: {}, Active tasks: {}, Active futures: {}", state.stack->read()->size(),
                       state.in_flight->load(), handles.outstanding());
        }
        // Checked before any dispatch, so a limit of 0 or one already met starts no task.
        if (state.max_pages && state.pages->read()->size() >= *state.max_pages) {
            limit_reached();
            break;
        }

        const std::size_t outstanding = handles.outstanding();
        if (outstanding < concurrency) {
            // With a concurrency of 25 and 20 tasks outstanding 5 URLs are taken; with none
            // outstanding the batch limit holds it to 10.
            const std::size_t batch_size = std::min(concurrency - outstanding, BATCH_LIMIT);
            std::vector<std::string> batch;
            {
                auto stack = state.stack->write();
                const auto visited = state.visited->read();
                while (batch.size() < batch_size && !stack->empty()) {
                    std::string url = std::move(stack->back());
                    stack->pop_back();
                    // URLs visited in the meantime are dropped without using up a place in the
                    // batch.
                    if (!visited->contains(url)) batch.push_back(std::move(url));
                }
            }
            if (!batch.empty()) {
                // Taken after the block above has released its read lock on the same set. The
                // whole batch is marked before its first URL is dispatched, so links found
                // meanwhile do not bring these URLs back.
                auto visited = state.visited->write();
                for (const auto& url : batch) visited->insert(url);
            }
            for (auto& url : batch) {
                // The wait comes before each URL, not once per batch: ten URLs at a rate limit of
                // 200 ms take about 2 s to dispatch. Running tasks carry on during it.
                runtime.shutdown_signal().sleep_for(dispatch_delay(state, url));
                // If the client is missing, the `continue` below destroys this slot and gives the
                // count back.
                InFlightSlot slot(state.in_flight);
                auto client = page_client.for_url(url);
                if (!client) continue;
                // The task holds its own share of the state and the fetcher, so nothing it uses can
                // go away under it, whatever happens to this loop.
                handles.submit(runtime.workers(), next_id++,
                               [state, &runtime, shared_fetcher, url = std::move(url), client = std::move(*client),
                                slot = std::move(slot)]() mutable -> Result<Finished> {
                                   auto outcome = process_url(state, runtime, url, client, *shared_fetcher);
                                   // Released before the result is handed over, so `in_flight` can
                                   // reach 0 while a result still waits in `handles`. The loop
                                   // therefore looks at `handles.outstanding()` first.
                                   slot.release();
                                   if (!outcome) return tl::unexpected(outcome.error());
                                   Finished finished{std::move(url), std::move(outcome->links), std::nullopt};
                                   // Only the URL is kept; the page goes when this function
                                   // returns, so results waiting in the queue hold no page
                                   // content.
                                   if (outcome->page) finished.page_url = outcome->page->url;
                                   return finished;
                               });
            }
        }

        if (handles.outstanding() > 0) {
            // With a free slot and URLs waiting, dispatching goes before waiting for a result.
            // Otherwise the loop blocks until a task finishes, which frees a slot or brings new
            // links.
            if (handles.outstanding() < concurrency && !state.stack->read()->empty()) continue;
            auto done = handles.wait_next();
            // A failed task has been reported by its pipeline where it logs errors; here it just
            // frees its place, without a page count or links.
            if (!done || !done->result) continue;
            Finished& finished = *done->result;
            if (iteration % 10 == 0) {
                diagnostic("Completed URL: {} - Found {} URLs", finished.url, finished.links.size());
            }
            if (finished.page_url) {
                std::size_t count = 0;
                {
                    // The push and the size are taken under one lock, which is released before
                    // limit_reached runs.
                    auto pages = state.pages->write();
                    pages->push_back(std::move(*finished.page_url));
                    count = pages->size();
                }
                // Leaves before the last page's links are fed back, since nothing more will be
                // dispatched.
                if (state.max_pages && count >= *state.max_pages) {
                    limit_reached();
                    break;
                }
            }
            if (!finished.links.empty()) feed_back(state, finished.links);
            continue;
        }

        // Reached only with no task outstanding. URLs may still wait, for instance when the batch
        // limit left some behind and those taken were skipped; the loop then goes round again.
        const bool stack_empty = state.stack->read()->empty();
        if (stack_empty && state.in_flight->load() == 0) {
            log::info("log.no_more_urls");
            break;
        }
        // The stack is empty but `in_flight` is not zero: pauses for the rate limit before looking
        // again.
        if (stack_empty) runtime.shutdown_signal().sleep_for(state.rate_limit);
        if (runtime.shutdown_signal().requested()) break;
    }

    // Polls every 100 ms until the running tasks have given back their slots, so pages still being
    // stored when the limit was met can finish. A shutdown cuts the wait short.
    while (const auto running = state.in_flight->load()) {
        log::info_with_params("log.waiting_tasks", {{"count", std::to_string(running)}});
        if (!runtime.shutdown_signal().sleep_for(FINAL_WAIT_STEP)) break;
    }
    // Tasks still in the queue after a break are drained without being counted or having their
    // links followed, so `pages` does not grow past the limit through them.
    if (const auto remaining = handles.outstanding()) {
        log::info_with_params("log.waiting_futures", {{"count", std::to_string(remaining)}});
        handles.drain();
    }
    log::info_with_params("log.stack_complete", {{"count", std::to_string(state.pages->read()->size())}});
}

}  // namespace sitelens::crawler::crawler_state
