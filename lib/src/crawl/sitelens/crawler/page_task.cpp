// One page task: the per-URL pipeline from the guard test to the page's stored row and its links.
#include "sitelens/crawler/page_task.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/crawler/browser_crawler.h"
#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/crawler/in_flight_slot.h"
#include "sitelens/crawler/page_rows.h"
#include "sitelens/crawler/request_crawler.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/page/formatters/json.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/page/page.h"
#include "sitelens/semantic/keyword_analyzer.h"
#include "sitelens/storage/analyzer_output.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::crawler::crawler_state {

namespace {

using namespace std::chrono_literals;

constexpr int EXTERNAL_HEAD_TRIES = 3;
// Stored pages that may wait for their link checks at once, per page worker.
constexpr std::size_t WAITING_PAGES_PER_WORKER = 4;

template <class... Args>
void page_diagnostic(fmt::format_string<Args...> pattern, Args&&... args) {
    log::logf(log::Level::Info, PIPELINE_LOG_TARGET, pattern, std::forward<Args>(args)...);
}

const std::string& page_settings(const CrawlerState& state) { return state.plan->page_settings_text; }

std::optional<std::string> segment_of(const CrawlerState& state, std::string_view url) {
    return page_rows::segment_of(state.segmentation.get(), url);
}

void page_error(const std::string& url, const std::string& error) {
    log::error_with_params("log.page_analysis_error", {{"url", url}, {"error", error}});
}

// `parsed` is the URL parsed, or its parse error.
bool is_internal(const CrawlerState& state, const Result<url::Url>& parsed) {
    const auto base = *state.base_domain->read();
    if (!base) return true;
    const auto host = parsed ? utils::extract_domain(*parsed) : std::nullopt;
    return !host || utils::is_same_site(*host, *base);
}

// Whether the external URL answers at all; a row with its status is stored when it does.
void check_external(const CrawlerState& state, const std::string& url, const http::Client& client) {
    std::optional<std::string> last_error;
    std::optional<http::Response> answer;
    http::Request head = http::Request::head(url);
    // A page's link check may have asked the same already.
    if (state.link_checks) {
        head.head_answers = state.link_checks->head_answers();
        head.gate = state.link_checks->request_gate();
    }
    for (int attempt = 1; attempt <= EXTERNAL_HEAD_TRIES; ++attempt) {
        auto response = client.send(head);
        if (response) {
            answer = std::move(*response);
            break;
        }
        last_error = response.error().display();
        // A name the resolver does not know stays unknown for the crawl: the tries left would get
        // this failure at once, so neither they nor the pauses before them are made.
        if (const auto known = client.known_unresolvable(url)) {
            last_error = known->display();
            break;
        }
        if (attempt < EXTERNAL_HEAD_TRIES) std::this_thread::sleep_for(100ms * attempt);
    }
    if (!answer) {
        page_error(url, fmt::format("Network request failed for {} after retries: {}", url,
                                    last_error.value_or("unknown error")));
        return;
    }
    const auto database = state.db->read();
    const auto session = state.session_id->read();
    if (!*database || !*session) return;
    const auto row = page_rows::build_row(
        page_settings(state), {.url = url, .status_code = answer->status, .segment_name = segment_of(state, url)});
    // Counted among the crawl's pages not stored when it fails, so it is named like them.
    (*database)->queue_page_with_outputs(row, *session, {}, [url](const sitelens::storage::PageStored& stored) {
        if (!stored.page_id) {
            log::error_with_params("log.database_error", {{"url", url}, {"error", stored.page_id.error().display()}});
        }
    });
}

// The external URL's HEAD check runs on the crawl's link-check threads, so neither its back-off
// sleeps nor a silent host hold this page worker; its in-flight count keeps the crawl from ending
// before the row is stored.
void check_external_later(const CrawlerState& state, const std::string& url, const http::Client& client) {
    if (!state.link_checks) {
        check_external(state, url, client);
        return;
    }
    auto slot = std::make_shared<InFlightSlot>(state.in_flight);
    state.link_checks->run([state, url, client, slot] {
        check_external(state, url, client);
        slot->release();
    });
}

// The charset named by a Content-Type value: "utf-8" when none is named.
std::string charset_of(const http::HeaderMap& headers) {
    const auto found = headers.find("content-type");
    if (found == headers.end() || found->second.empty()) return "utf-8";
    const std::string& value = found->second;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto end = std::min(value.find(';', start), value.size());
        const auto piece = unicode::trim_white_space(std::string_view(value).substr(start, end - start));
        if (ascii::to_lower(piece).starts_with("charset=")) {
            auto name = piece.substr(piece.find('=') + 1);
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

std::optional<std::string> redirect_target(const Result<url::Url>& base, std::optional<std::string> location,
                                           const http::HeaderMap& headers) {
    if (!location) {
        if (auto found = headers.find("location"); found != headers.end()) location = found->second;
        else if (auto upper = headers.find("Location"); upper != headers.end()) location = upper->second;
    }
    if (!location) return std::nullopt;
    if (!base) return location;
    auto joined = base->join(*location);
    if (!joined) return location;
    return std::string(joined->href());
}

// A page's two stored texts and its outgoing links (internal, then external), taken from its record.
struct Written {
    std::vector<sitelens::storage::AnalyzerOutput> outputs;
    std::vector<std::string> links;
};

struct Analysed {
    std::shared_ptr<page::Page> page;
    http::HeaderMap headers;
    Result<void> outcome;
    // For a page that nothing changes after its analysis (no link checks left running): written on
    // the analysis thread.
    std::optional<Written> written;
};

// The page's links handed over (internal, then external): the page is done with them.
std::vector<std::string> take_links(std::vector<std::string> internal, std::vector<std::string>& external) {
    internal.insert(internal.end(), std::make_move_iterator(external.begin()), std::make_move_iterator(external.end()));
    external.clear();
    return internal;
}

// The page is done: its lists and tables move into the record rather than being copied, its links
// move on to the crawl, and once written, its n-gram tables stay with this thread for the next page
// it counts.
Written write_page(page::Page& page) {
    auto record = page.take_output();
    Written written;
    // The stored form has its keys sorted: the same text as writing the record and reading it
    // back into a sorted value, without that round trip. Its URLs are masked as it is written, so
    // the store does not scan it again.
    // The page row is stored either way; an output that cannot be written is said so.
    const auto add_output = [&](const char* name, const auto& write) {
        try {
            written.outputs.push_back(sitelens::storage::AnalyzerOutput::from_masked_text(0, name, write()));
        } catch (const std::bad_alloc& e) {
            // Said for the page, then the crawl ends as any allocation failure ends it.
            page_error(page.url, fmt::format("The analysis could not be stored: {}", e.what()));
            throw;
        } catch (const std::exception& e) {
            page_error(page.url, fmt::format("The analysis could not be stored: {}", e.what()));
        }
    };
    add_output("complete_analysis", [&] { return page::formatters::json::to_sorted_text(record); });
    if (!record.warnings.empty()) {
        add_output("warnings", [&] { return page::formatters::json::warnings_sorted_text(record.warnings); });
    }
    std::size_t n = 1;
    for (auto* table : {&record.ngrams_1, &record.ngrams_2, &record.ngrams_3}) {
        if (*table) semantic::KeywordAnalyzer::keep_for_reuse(n, std::move(**table));
        ++n;
    }
    written.links = take_links(std::move(record.internal_links), record.external_links);
    return written;
}

// The page's row and its two outputs, handed to the store's writer to be committed together; the
// page's text moves into the row and its buffers are released before the outputs are written,
// unless they were written already (`written`). Returns the page's outgoing links (internal, then
// external), moved out of the page.
std::vector<std::string> store_page(const CrawlerState& state, page::Page& page, std::int32_t status,
                                    http::HeaderMap headers, std::optional<Written> written = std::nullopt) {
    page_diagnostic("Page analysis completed for: {}", page.url);
    const auto database = state.db->read();
    const auto session = state.session_id->read();
    if (!*database || !*session) {
        log::error_with_params("log.database_not_initialized", {{"url", page.url}});
        page.release_buffers();
        if (written) return std::move(written->links);
        return take_links(std::move(page.resources.internal_links), page.resources.external_links);
    }
    auto row = page_rows::build_row(
        page_settings(state),
        {.url = page.url,
         .status_code = status,
         .html_content = page.html ? std::move(*page.html) : std::string(),
         .response_headers = std::move(headers),
         .redirected_to = page.redirected_to,
         .outgoing_links = written ? page_rows::links_text(written->links)
                                   : page_rows::links_text(page.resources.internal_links, page.resources.external_links),
         .segment_name = segment_of(state, page.url)});
    page.release_buffers();
    if (!written) written = write_page(page);
    // The writer reports the outcome once the page's batch is committed.
    (*database)->queue_page_with_outputs(
        std::move(row), *session, std::move(written->outputs), [url = page.url](const sitelens::storage::PageStored& stored) {
            if (!stored.page_id) {
                log::error_with_params("log.database_error", {{"url", url}, {"error", stored.page_id.error().display()}});
                return;
            }
            if (stored.output_error) {
                log::error_with_params(
                    "log.database_error",
                    {{"url", url},
                     {"error", fmt::format("The analysis could not be stored: {}", stored.output_error->display())}});
            }
            page_diagnostic("Page stored successfully with ID: {}", *stored.page_id);
        });
    return std::move(written->links);
}

// Stores the page now, or once its external-link checks are known: its links go back to the loop
// at once either way (returned here: moved out of a page stored now, copied from one that waits),
// and an in-flight count keeps the crawl from ending before the row is written. The row is the one
// storing at once would write, the link findings in their place.
std::vector<std::string> store_when_checked(const CrawlerState& state, const std::shared_ptr<page::Page>& page,
                                            std::int32_t status, http::HeaderMap headers,
                                            std::optional<Written> written) {
    // Checks are left running only with the crawl's cache, which the pipeline gave the page.
    const auto pending = page->deferred_link_findings && state.link_checks ? page->deferred_link_findings->checks : nullptr;
    // Pages waiting for their checks keep their text: past a few per page worker, a page task
    // waits for its own checks instead.
    const std::size_t backlog_limit = WAITING_PAGES_PER_WORKER * state.concurrency;
    if (pending && state.link_checks->pages_waiting().load() >= backlog_limit) pending->wait();
    if (!pending || pending->done()) {
        if (page->deferred_link_findings) analyzers::external_link::insert_findings(page->warnings, *page->deferred_link_findings);
        return store_page(state, *page, status, std::move(headers), std::move(written));
    }
    auto links = page->resources.get_all_links();
    auto slot = std::make_shared<InFlightSlot>(state.in_flight);
    // Made before the page is counted as waiting, so a store that cannot be made is never counted.
    std::function<void()> store_later = [state, page, status, headers = std::move(headers), slot]() mutable {
        try {
            analyzers::external_link::insert_findings(page->warnings, *page->deferred_link_findings);
            store_page(state, *page, status, std::move(headers));
        } catch (const std::bad_alloc&) {
            // The crawl ends as for a page task that ran out of memory; it learns so before this
            // page stops holding it open.
            state.link_checks->out_of_memory() = true;
        } catch (...) {
            --state.link_checks->pages_waiting();
            slot->release();
            throw;
        }
        --state.link_checks->pages_waiting();
        slot->release();
    };
    ++state.link_checks->pages_waiting();
    pending->when_done(std::move(store_later));
    return links;
}

}  // namespace

Fetcher request_fetcher(http::Client client) {
    return [client = std::move(client)](const std::string& url) { return RequestCrawler::fetch_page(client, url); };
}

Fetcher browser_fetcher(const CrawlerState& state) {
    return [user_agent = state.config->user_agent, guard = state.config->enable_net_guard](const std::string& url) {
        return BrowserCrawler::fetch_page_from_spa(url, user_agent, guard);
    };
}

Result<UrlOutcome> process_url(const CrawlerState& state, runtime::Runtime& runtime, const std::string& url,
                               const http::Client& page_client, const Fetcher& fetcher) {
    const CrawlerConfig& config = *state.config;
    // Parsed once here for the guard, the same-site and robots tests, the page and its redirect.
    const auto parsed = url::parse(url);
    if (config.enable_net_guard) {
        const auto allowed = parsed ? net_guard::check_url_literal(*parsed) : net_guard::check_url_literal_str(url);
        if (!allowed) {
            log::warn_with_params("log.page_analysis_error", {{"url", url}, {"error", allowed.error().display()}});
            return UrlOutcome{};
        }
    }

    if (!is_internal(state, parsed)) {
        check_external_later(state, url, page_client);
        return UrlOutcome{};
    }

    // Text that does not parse is not refused by robots.txt. A URL whose rules the robots cache
    // did not keep is not crawled either, but robots.txt did not refuse it: no blocked row (the
    // cache named its origin once).
    if (parsed) {
        switch (state.robots_cache->verdict(*parsed)) {
            case robots::RobotsVerdict::Allowed: break;
            case robots::RobotsVerdict::Disallowed:
                robots::record_blocked_url(url, *state.db, *state.session_id, page_settings(state), segment_of(state, url));
                return UrlOutcome{};
            case robots::RobotsVerdict::NotRead: return UrlOutcome{};
        }
    }

    const std::string scheme = parsed ? std::string(parsed->scheme()) : "https";

    int head_status = 200;
    http::HeaderMap headers;
    if (auto head = page_client.send(http::Request::head(url))) {
        head_status = head->status;
        headers = std::move(head->headers);
    } else if (!config.spa) {
        const auto text = fmt::format("Network request failed for {}: {}", url, head.error().display());
        page_error(url, text);
        return UrlOutcome{};
    }
    const std::string charset = charset_of(headers);

    const auto base_domain = *state.base_domain->read();
    if (!base_domain) return fail("Base domain not set");
    auto record = fetcher(url);
    if (!record) {
        page_error(url, fmt::format("Content fetch failed for {}: {}", url, record.error().display()));
        return UrlOutcome{};
    }
    // The stored status is that of the answer whose content is stored: the GET's, or in
    // headless-browser mode the plain download's (0 when none answered), never the HEAD's.
    const int status = record->status_code ? *record->status_code : (config.spa ? 0 : head_status);
    std::string digest = utils::sha1_hex(record->content);

    // Only successful pages are de-duplicated: redirects, error answers (one site's 404 page
    // served for many broken URLs) and empty bodies each keep their row.
    const bool redirect = (status >= 300 && status <= 399) || record->location.has_value();
    if (status >= 200 && status <= 299 && !redirect && !record->content.empty()) {
        if (!state.content_hashes->write()->insert(digest).second) return UrlOutcome{};
    }

    auto created = page::Page::create(url, fmt::format("{}://{}", scheme, *base_domain), true, true, charset, state.config,
                                      parsed ? std::optional<url::Url>(*parsed) : std::nullopt);
    if (!created) return tl::unexpected(created.error());
    auto page = std::make_shared<page::Page>(std::move(*created));
    page->link_checks = state.link_checks;
    if (state.certificates) {
        page->certificate_lookup = [certificates = state.certificates](std::string_view url) {
            return certificates->lookup(url);
        };
    }
    page->take_html(std::move(record->content), std::move(digest));
    page->raw_html = std::move(record->raw_content);
    page->ttfb_millis = record->ttfb_millis;
    page->total_load_time_millis = record->total_load_time_millis;
    page->redirected_to = redirect_target(parsed, std::move(record->location), headers);

    // Held until this task is done with the page: through the analysis and the hand-over to
    // storage. A page left waiting for its link checks is stored later, outside the budget.
    const std::size_t text_bytes = page->html->size();
    const auto room = state.analysis_budget->acquire(text_bytes);
    const bool semantic = config.enable_semantic_analysis;
    const std::string session = state.session_id->read()->value_or("");
    // The job owns what it reads, so it stays sound even if this task stopped waiting for it.
    auto job = runtime.spawn_blocking([state, page, headers = std::move(headers), semantic, session]() mutable {
        Analysed done{page, std::move(headers), {}, std::nullopt};
        if (semantic) {
            const auto generator = *state.embedding_generator->read();
            const auto vectors = *state.vector_storage->read();
            done.outcome = page->analyze_with_semantics(std::nullopt, &done.headers, generator, vectors,
                                                        *state.keyword_analyzer, session);
        } else {
            done.outcome = page->analyze(&done.headers);
        }
        // Freed by the thread that allocated it: a page worker freeing the tree into this thread's
        // allocator arena would wait on the arena's lock while the next analysis allocates there.
        page->release_document();
        // A page whose findings are final is written here too, where its tables were made and
        // where they are counted into again for the next page.
        if (done.outcome && !page->deferred_link_findings) done.written = write_page(*page);
        return done;
    });
    auto analysed = job.get();
    if (!analysed) return tl::unexpected(analysed.error());
    if (!analysed->outcome) {
        page_error(url, analysed->outcome.error().display());
        return UrlOutcome{};
    }

    UrlOutcome outcome;
    outcome.links = store_when_checked(state, page, status, std::move(analysed->headers), std::move(analysed->written));
    if (page->redirected_to) outcome.links.push_back(*page->redirected_to);
    page_diagnostic("Extracted {} links from page", outcome.links.size());
    outcome.page = std::move(page);
    return outcome;
}

}  // namespace sitelens::crawler::crawler_state
