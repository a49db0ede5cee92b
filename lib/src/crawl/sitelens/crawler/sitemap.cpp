// The sitemap crawl of both crawler types: reading "loc" elements, downloading sitemaps within
// their bounds, filling the URL stack, and handing over to the stack crawl.
#include "sitelens/crawler/sitemap.h"

#include <functional>
#include <unordered_set>
#include <utility>

#include "sitelens/crawler/crawl_loop.h"
#include "sitelens/crawler/xml_reader.h"
#include "sitelens/http/client.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/charset.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::crawler::sitemap {
namespace {

// The browser crawler's sitemap lines are fixed English texts on its own target.
constexpr std::string_view BROWSER_TARGET = "quillmark_lib::sitelens::crawler::browser_crawler";

template <class... Args>
void browser_info(fmt::format_string<Args...> pattern, Args&&... args) {
    log::logf(log::Level::Info, BROWSER_TARGET, pattern, std::forward<Args>(args)...);
}

http::Request sitemap_request(const std::string& url) {
    http::Request request = http::Request::get(url);
    request.timeout = SITEMAP_TIMEOUT;
    request.body_cap = SITEMAP_BODY_CAP;
    // A body that breaks off is a failure of reading the text, not of sending the request.
    request.keep_response_on_body_error = true;
    return request;
}

// The body of a sitemap response as UTF-8: in the Content-Type's charset when it names one, else
// read as UTF-8 with invalid sequences replaced. A cut body is refused rather than read in part,
// since the cut can fall anywhere in the markup.
Result<std::string> response_text(const http::Response& response) {
    if (response.body_error) return tl::unexpected(*response.body_error);
    if (response.truncated) return fail("the sitemap is larger than " + std::to_string(SITEMAP_BODY_CAP) + " bytes");
    if (const auto content_type = response.header("content-type")) {
        if (const auto label = charset::from_content_type(*content_type)) return charset::to_utf8(response.body, *label);
    }
    return utf8::decode_lossy(response.body);
}

Result<void> guard_check(const std::string& url) {
    if (auto allowed = net_guard::check_url_literal_str(url); !allowed) return tl::unexpected(allowed.error().to_error());
    return {};
}

// Base domain and robots prefetch, common to both crawlers; the caller logs.
void take_domain(const crawler_state::CrawlerState& state, const std::string& url, const std::string& domain) {
    *state.base_domain->write() = domain;
    state.robots_cache->prefetch(url);
}

constexpr std::string_view TARGET = "quillmark_lib::sitelens::crawler::factory";

// What one sitemap file lists. It is read whole before any of it is used, since a file that turns
// out ill-formed gives nothing; page URLs past the per-file bound are only counted, so a huge file
// costs no more than its body.
struct Listing {
    std::size_t count = 0;  // every URL the file lists
    std::vector<std::string> pages;
    std::size_t pages_left_out = 0;
    std::vector<std::string> sitemaps;
    std::size_t too_long = 0;  // URLs of pages and sitemaps too long to ask a server for
};

Result<Listing> read_listing(std::string_view text) {
    Listing listing;
    auto read = read_sitemap(text, [&listing](std::string&& url) {
        ++listing.count;
        if (crawler_state::too_long_to_crawl(url)) {
            ++listing.too_long;
        } else if (is_nested_sitemap(url)) {
            listing.sitemaps.push_back(std::move(url));
        } else if (listing.pages.size() < MAX_PAGES_PER_SITEMAP) {
            listing.pages.push_back(std::move(url));
        } else {
            ++listing.pages_left_out;
        }
    });
    if (!read) return tl::unexpected(read.error());
    return listing;
}

// Page URLs taken from sitemaps onto the stack. Each is stacked once, whatever the page limit: it
// joins the crawl's URLs waiting, which later sitemaps and the link feedback consult too. With a
// page limit no more are stacked than it allows: the crawl could store no more pages, and holding
// URLs it will never fetch costs memory without end. Nor are any once the stack is full.
class PageUrls {
public:
    explicit PageUrls(const crawler_state::CrawlerState& state) : state_(state) {}

    bool full() const { return stack_full_ || page_limit_met(); }

    // Stacks, in listed order, the file's page URLs that the crawl has not met yet; returns how
    // many were stacked.
    std::size_t take(const std::string& sitemap_url, Listing& listing) {
        const std::size_t before = stacked_;
        bool limit_hit = false;
        {
            auto stack = state_.stack->write();
            const auto visited = state_.visited->read();
            for (std::string& url : listing.pages) {
                if (visited->contains(url) || stack->contains(url)) continue;
                if (page_limit_met()) {
                    limit_hit = true;
                    break;
                }
                if (stack->push_back(std::move(url)) == crawler_state::WaitingUrls::Pushed::full) {
                    stack_full_ = true;
                    break;
                }
                ++stacked_;
            }
        }
        crawler_state::report_too_long(sitemap_url, listing.too_long);
        crawler_state::report_when_full(*state_.stack);
        // Pages past the per-file bound are past a page limit that is reached, too.
        const bool past_file_bound = listing.pages_left_out > 0;
        if (limit_hit || (past_file_bound && page_limit_met())) {
            if (!told_limit_) {
                told_limit_ = true;
                log::showf(log::Level::Warn, TARGET,
                          "Sitemaps list more pages than the page limit of {}; the rest are left out", *state_.max_pages);
            }
        } else if (past_file_bound) {
            log::showf(log::Level::Warn, TARGET, "Sitemap {} lists more than {} page URLs; the rest are left out",
                      sitemap_url, MAX_PAGES_PER_SITEMAP);
        }
        return stacked_ - before;
    }

private:
    bool page_limit_met() const { return state_.max_pages && stacked_ >= *state_.max_pages; }

    const crawler_state::CrawlerState& state_;
    std::size_t stacked_ = 0;
    bool told_limit_ = false;
    bool stack_full_ = false;
};

// Returns the client the stack crawl goes on with.
Result<http::Client> stack_sitemaps(const RequestCrawler& crawler, const std::string& url) {
    auto client = crawler.client();
    if (!client) return tl::unexpected(client.error());
    const crawler_state::CrawlerState& state = crawler.state();

    log::info_with_params("log.extracting_domain", {{"url", url}});
    const auto domain = extract_domain(url);
    if (!domain) return fail(i18n::t("log.invalid_sitemap_url"));
    log::info_with_params("log.extracted_domain", {{"domain", *domain}});
    take_domain(state, url, *domain);

    std::vector<std::string> pile{url};
    // Every sitemap ever put on the pile: sitemaps that list each other are read once each, and no
    // more are taken than the crawl reads.
    std::unordered_set<std::string> piled{url};
    bool told_sitemap_limit = false;
    PageUrls pages(state);
    while (!pile.empty() && !pages.full()) {
        std::string sitemap_url = std::move(pile.back());
        pile.pop_back();

        log::info_with_params("log.fetching_sitemap", {{"url", sitemap_url}});
        auto text = fetch_url(crawler, sitemap_url);
        if (!text) {
            log::error_with_params("log.sitemap_fetch_failed", {{"error", text.error().display()}});
            continue;
        }
        log::info_with_params("log.sitemap_fetched", {{"length", std::to_string(text->size())}});
        log::info("log.parsing_sitemap");
        auto listing = read_listing(*text);
        if (!listing) {
            log::error_with_params("log.sitemap_parse_failed", {{"error", listing.error().display()}});
            continue;
        }
        *text = std::string();  // the body is not needed beside the URLs taken from it
        log::info_with_params("log.sitemap_parsed", {{"count", std::to_string(listing->count)}});
        log::info("log.adding_urls_to_stack");
        const std::size_t added = pages.take(sitemap_url, *listing);
        for (std::string& listed : listing->sitemaps) {
            if (piled.size() < MAX_SITEMAPS) {
                if (piled.insert(listed).second) pile.push_back(std::move(listed));
            } else if (!told_sitemap_limit && !piled.contains(listed)) {
                told_sitemap_limit = true;
                log::showf(log::Level::Warn, TARGET, "More than {} sitemaps: the others are not read", MAX_SITEMAPS);
            }
        }
        log::info_with_params("log.urls_added_to_stack", {{"count", std::to_string(added)}});
    }
    return client;
}

// The browser crawler's download client: the crawl's user agent, and the guard in a guarded
// crawl. When the user agent makes the build fail, the stand-in keeps the guard; the request
// carries its own time-out, so no client drops it.
Result<http::Client> browser_download_client(const std::string& user_agent, bool guard) {
    http::ClientOptions options;
    options.user_agent = user_agent;
    if (guard) options.redirects = net_guard::redirect_policy();
    auto built = http::Client::build(net_guard::apply(options, guard));
    if (built) return built;
    log::showf(log::Level::Warn, BROWSER_TARGET,
              "Could not build the HTTP client for the sitemap ({}); using default settings with a {} s time-out",
              built.error().display(), SITEMAP_TIMEOUT.count());
    options.user_agent.clear();
    return http::Client::build(net_guard::apply(std::move(options), guard));
}

Result<std::string> browser_download(const crawler_state::CrawlerState& state, const std::string& url) {
    const bool guard = state.config->enable_net_guard;
    if (guard) {
        if (auto allowed = guard_check(url); !allowed) return tl::unexpected(allowed.error());
    }
    auto client = browser_download_client(state.config->user_agent, guard);
    if (!client) return tl::unexpected(client.error());
    auto response = client->send(sitemap_request(url));
    if (!response) return tl::unexpected(response.error());
    if (!response->is_success()) return fail("HTTP error: " + response->status_text());
    return response_text(*response);
}

}  // namespace

Result<void> read_sitemap(std::string_view text, const std::function<void(std::string&&)>& on_url) {
    XmlReader reader(text);
    // The text of the "loc" element being read; a new "loc" start tag discards an unfinished one.
    std::optional<std::string> loc;
    while (true) {
        auto event = reader.next();
        if (!event) return tl::unexpected(event.error());
        switch (event->kind) {
            case XmlEvent::Kind::Start:
                if (event->text == "loc") loc.emplace();
                break;
            case XmlEvent::Kind::End:
                if (event->text == "loc" && loc) {
                    const std::string_view trimmed = unicode::trim_white_space(*loc);
                    if (!trimmed.empty()) on_url(std::string(trimmed));
                    loc.reset();
                }
                break;
            case XmlEvent::Kind::Text:
            case XmlEvent::Kind::CData:
                if (loc) loc->append(event->text);
                break;
            case XmlEvent::Kind::Reference:
                if (!loc) break;
                if (const auto resolved = resolve_reference(event->text)) {
                    loc->append(*resolved);
                } else {
                    loc->append("&").append(event->text).append(";");
                }
                break;
            case XmlEvent::Kind::Eof:
                return {};
            default:
                break;
        }
    }
}

Result<std::vector<std::string>> parse_sitemap(std::string_view text) {
    std::vector<std::string> urls;
    if (auto read = read_sitemap(text, [&urls](std::string&& url) { urls.push_back(std::move(url)); }); !read) {
        return tl::unexpected(read.error());
    }
    return urls;
}

bool is_nested_sitemap(std::string_view url) {
    if (const auto parsed = url::parse(url)) return ascii::ends_with_ignoring_case(parsed->path(), ".xml");
    return ascii::ends_with_ignoring_case(url, ".xml");
}

Result<std::string> fetch_url(const RequestCrawler& crawler, const std::string& url) {
    if (crawler.guard()) {
        if (auto allowed = guard_check(url); !allowed) return tl::unexpected(allowed.error());
    }
    log::info_with_params("log.fetching_url", {{"url", url}});
    auto client = crawler.client();
    if (!client) return tl::unexpected(client.error());
    auto response = client->send(sitemap_request(url));
    if (!response) {
        log::error_with_params("log.request_failed", {{"error", response.error().display()}});
        return tl::unexpected(response.error());
    }
    if (!response->is_success()) {
        return fail(i18n::tf("log.http_error", {{"status_code", response->status_text()}, {"url", url}}));
    }
    auto text = response_text(*response);
    if (!text) {
        log::error_with_params("log.response_text_failed", {{"error", text.error().display()}});
        return text;
    }
    log::info_with_params("log.content_fetched", {{"length", std::to_string(text->size())}});
    return text;
}

Result<void> fill_stack_from_sitemaps(const RequestCrawler& crawler, const std::string& url) {
    auto client = stack_sitemaps(crawler, url);
    if (!client) return tl::unexpected(client.error());
    return {};
}

Result<void> crawl_sitemap(const RequestCrawler& crawler, runtime::Runtime& runtime, const std::string& url) {
    auto client = stack_sitemaps(crawler, url);
    if (!client) return tl::unexpected(client.error());
    crawler_state::process_stack(crawler.state(), runtime, crawler_state::request_fetcher(std::move(*client)));
    return {};
}

Result<void> fill_stack_from_sitemap_browser(const crawler_state::CrawlerState& state, const std::string& url) {
    browser_info("BrowserCrawler: Attempting to extract domain from {}", url);
    const auto domain = extract_domain(url);
    if (!domain) return fail("Invalid sitemap URL");
    browser_info("Extracted domain: {}", *domain);
    take_domain(state, url, *domain);

    browser_info("Fetching sitemap...");
    auto text = browser_download(state, url);
    if (!text) return tl::unexpected(text.error());
    browser_info("Successfully fetched sitemap. Content length: {}", text->size());
    browser_info("Parsing sitemap...");
    auto listing = read_listing(*text);
    if (!listing) {
        browser_info("Failed to parse sitemap: {}", listing.error().display());
        return tl::unexpected(listing.error());
    }
    *text = std::string();
    browser_info("Successfully parsed sitemap. Found {} URLs", listing->count);
    browser_info("Adding URLs to stack...");
    for (const std::string& nested : listing->sitemaps) {
        browser_info("Skipping nested sitemap in BrowserCrawler (recursion not supported): {}", nested);
    }
    PageUrls pages(state);
    const std::size_t added = pages.take(url, *listing);
    browser_info("Added {} new URLs to stack", added);
    return {};
}

Result<void> crawl_sitemap_browser(const crawler_state::CrawlerState& state, runtime::Runtime& runtime,
                                   const std::string& url) {
    if (auto filled = fill_stack_from_sitemap_browser(state, url); !filled) return filled;
    crawler_state::process_stack(state, runtime, crawler_state::browser_fetcher(state));
    return {};
}

}  // namespace sitelens::crawler::sitemap
