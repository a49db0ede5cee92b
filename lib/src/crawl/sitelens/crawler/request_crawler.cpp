// The HTTP fetcher: building the crawl's client, and one GET turned into a typed fetch record with
// its timings, its status-dependent body rules and the page text decoded to UTF-8 once.
#include "sitelens/crawler/request_crawler.h"

#include <algorithm>
#include <utility>

#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/charset.h"
#include "sitelens/utils/redact.h"

namespace sitelens::crawler {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view REQUEST_TARGET = "quillmark_lib::sitelens::crawler::request_crawler";

// Accepts tab and the bytes 0x20 to 0x7E; an empty value passes. The cast matters where char is
// signed: byte 0xE9 must compare as 233, not as a negative number.
bool is_visible(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

// The first header of that name, as received.
std::optional<std::string> first_header(const http::Response& response, std::string_view name) {
    // Names match in any case, and of a repeated header only the first value counts; the later
    // ones are not looked at.
    for (const auto& [header, value] : response.raw_headers) {
        if (ascii::equals_ignoring_case(header, name)) return value;
    }
    return std::nullopt;
}

// Measured on the steady clock, so a change of the system time cannot make it negative. Fractions
// are cut: 1.9 ms gives 1.
std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Tries the configured client first. An empty result does not throw or stop the crawler from being
// created; `client()` turns it into an error when the client is asked for.
std::optional<http::Client> build_client(const crawl_config::CrawlConfig& config, const crawl_config::CrawlPlan& plan) {
    http::ClientOptions options;
    options.user_agent = config.user_agent;
    options.timeout = PAGE_TIMEOUT;
    // A 3xx answer must come back as it is: `fetch_page` reads its status and Location to record
    // the redirect instead of the target's content.
    options.redirects = http::RedirectPolicy::none();
    options.pool_size = plan.connection_pool;
    options.pool_idle_timeout = POOL_IDLE_TIMEOUT;
    auto built = http::Client::build(net_guard::apply(std::move(options), config.enable_net_guard));
    if (built) return std::move(*built);
    if (config.enable_net_guard) {
        log::showf(log::Level::Warn, REQUEST_TARGET, "Could not build the HTTP client: {}", built.error().display());
        return std::nullopt;
    }
    // The stand-in keeps the time-out, so a silent server can never hold a page task forever.
    log::showf(log::Level::Warn, REQUEST_TARGET, "Could not build the HTTP client ({}); using default settings with a {} s time-out",
              built.error().display(), PAGE_TIMEOUT.count());
    http::ClientOptions fallback;
    fallback.timeout = PAGE_TIMEOUT;
    auto plain = http::Client::build(std::move(fallback));
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

// The page body as UTF-8 in the charset the page declares (or, undeclared, the one its bytes
// show), with the decoder's name. Takes the body out of the response.
Result<charset::DecodedPage> take_page_body(http::Response& response) {
    // Tested first, so a body that broke off is an error and not taken for an empty page.
    // `fetch_page` passes the error on for 2xx and 3xx and drops it for other statuses.
    if (response.body_error) return tl::unexpected(*response.body_error);
    // A body that is not page text is a success with empty text: an image/png answer still yields
    // a record with its status, just no content.
    if (response.body_skipped || !is_page_content_type(response)) return charset::DecodedPage{{}, "UTF-8"};
    auto content_type = first_header(response, "content-type");
    // A value with control or non-ASCII bytes is treated as if no type had been declared, which
    // matches `is_page_content_type` letting such an answer through.
    if (content_type && !is_visible(*content_type)) content_type.reset();
    // The exchange leaves a definite empty string in the response, so the body is held once and a
    // second call would decode nothing.
    return charset::decode_page_body(std::exchange(response.body, std::string()), content_type, response.truncated);
}

}  // namespace

RequestCrawler RequestCrawler::create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config) {
    return from_plan(config, std::make_shared<const crawl_config::CrawlPlan>(
                                 crawl_config::CrawlPlan::with_categories(config, std::move(analyzer_config))));
}

// The client has to be built before the state, because the plan it reads is moved away on the next
// line. The robots switch is set on the state's cache before the crawler takes the state over.
RequestCrawler RequestCrawler::from_plan(const crawl_config::CrawlConfig& config,
                                         std::shared_ptr<const crawl_config::CrawlPlan> plan) {
    auto client = build_client(config, *plan);
    auto state = crawler_state::CrawlerState::from_plan(config, std::move(plan));
    state.robots_cache->set_enabled(!config.ignore_robots);
    if (config.ignore_robots) log::info("log.robots_ignored");
    return RequestCrawler(std::move(state), std::move(client), config.enable_net_guard);
}

Result<http::Client> RequestCrawler::client() const {
    if (!client_) return fail("The network guard could not be set up");
    return *client_;
}

// Sends one GET and fills the record from the answer. An error is returned when nothing answered
// or when a 2xx or 3xx body could not be read or decoded; any other status, such as 404 or 500,
// still gives a record.
Result<FetchRecord> RequestCrawler::fetch_page(const http::Client& client, const std::string& url,
                                               std::chrono::milliseconds timeout) {
    const Clock::time_point started = Clock::now();
    http::Request request = http::Request::get(url);
    request.timeout = timeout;
    request.body_cap = PAGE_BODY_CAP;
    // Decided from the headers alone, with the same test `take_page_body` applies, so both agree
    // on which answers have page text.
    request.want_body = [](const http::Response& head) { return is_page_content_type(head); };
    // Error pages keep their status when their body breaks off; 2xx and 3xx fail below.
    request.keep_response_on_body_error = true;
    auto response = client.send(request);
    if (!response) return tl::unexpected(response.error());
    // What is stored and analysed of a cut page is only its start; the user is told which pages
    // those are.
    if (response->truncated) {
        log::showf(log::Level::Warn, REQUEST_TARGET,
                   "Page {} is larger than {} bytes and was cut there: only its first {} bytes are stored and analysed",
                   redact::mask_url_passwords(url), PAGE_BODY_CAP, PAGE_BODY_CAP);
    }

    FetchRecord record;
    record.ttfb_millis = response->ttfb_ms;
    log::info_with_params("log.ttfb_info", {{"url", url}, {"time", std::to_string(record.ttfb_millis)}});
    const int status = response->status;
    record.status_code = status;
    // Location is kept only for 3xx answers and only when it is visible ASCII; on a 201 it is
    // ignored, so the page is not mistaken for a redirect.
    if (status >= 300 && status <= 399) {
        if (auto location = first_header(*response, "location"); location && is_visible(*location)) {
            record.location = std::move(*location);
        }
    }
    // Decides what a failed body means: a 200 whose body breaks off returns the error, while a 404
    // in the same state keeps its status, with `content` and `charset` left as the record starts
    // them.
    const bool readable = status >= 200 && status <= 399;
    record.final_url = std::move(response->final_url);
    auto body = take_page_body(*response);
    record.headers = std::move(response->headers);
    if (readable) {
        if (!body) return tl::unexpected(body.error());
        // Taken after `take_page_body`, so the load time covers the request, the download and the
        // decoding to UTF-8.
        record.total_load_time_millis = elapsed_ms(started);
        log::info_with_params("log.load_time_info", {{"url", url}, {"time", std::to_string(record.total_load_time_millis)}});
    } else {
        record.total_load_time_millis = elapsed_ms(started);
    }
    if (body) {
        record.content = std::move(body->text);
        record.charset = std::move(body->charset);
    }
    return record;
}

// Same rules as `fetch_page`, reduced to the record's text; status, timings and redirect target
// are lost to the caller.
Result<std::string> RequestCrawler::fetch_content_with_client(http::Client client, std::string url,
                                                             std::chrono::milliseconds timeout) {
    auto record = fetch_page(client, url, timeout);
    if (!record) return tl::unexpected(record.error());
    return record_text(*record);
}

// Owns the response, so its body can be taken out. The status is not looked at: an error page's
// text is returned like any other.
Result<std::string> read_page_body(http::Response response) {
    auto body = take_page_body(response);
    if (!body) return tl::unexpected(body.error());
    return std::move(body->text);
}

// A missing or unreadable type counts as a page, so servers that declare nothing are still
// crawled. Otherwise "html" or "xml" may stand anywhere, so application/xhtml+xml and
// image/svg+xml pass, while "text/" must come first: text/plain passes and application/json does
// not.
bool is_page_content_type(const http::Response& head) {
    const auto content_type = first_header(head, "content-type");
    if (!content_type || !is_visible(*content_type)) return true;
    const std::string lower = ascii::to_lower(*content_type);
    return lower.find("html") != std::string::npos || lower.find("xml") != std::string::npos || lower.rfind("text/", 0) == 0;
}

}  // namespace sitelens::crawler
