// The HTTP fetcher: building the crawl's client, and one GET turned into a fetch record with its
// timings, its status-dependent body rules and the page text decoded to UTF-8.
#include "sitelens/crawler/request_crawler.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "sitelens/i18n/keyed_log.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/charset.h"

namespace sitelens::crawler {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "quillmark_lib::sitelens::crawler::request_crawler";
// Beyond any real crawl's concurrency; keeps twice the value from overflowing.
constexpr std::uint64_t MAX_POOLED_CONCURRENCY = 1u << 20;

bool is_visible(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

// The first header of that name, as received.
std::optional<std::string> first_header(const http::Response& response, std::string_view name) {
    for (const auto& [header, value] : response.raw_headers) {
        if (ascii::equals_ignoring_case(header, name)) return value;
    }
    return std::nullopt;
}

std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::optional<http::Client> build_client(const crawl_config::CrawlConfig& config) {
    http::ClientOptions options;
    options.user_agent = config.user_agent;
    options.timeout = PAGE_TIMEOUT;
    options.redirects = http::RedirectPolicy::none();
    options.pool_size = static_cast<std::size_t>(2 * std::clamp<std::uint64_t>(config.concurrent_requests, 1, MAX_POOLED_CONCURRENCY));
    options.pool_idle_timeout = POOL_IDLE_TIMEOUT;
    auto built = http::Client::build(net_guard::apply(std::move(options), config.enable_net_guard));
    if (built) return std::move(*built);
    if (config.enable_net_guard) {
        log::logf(log::Level::Warn, TARGET, "Could not build the HTTP client: {}", built.error().display());
        return std::nullopt;
    }
    // The stand-in keeps the time-out, so a silent server can never hold a page task forever.
    log::logf(log::Level::Warn, TARGET, "Could not build the HTTP client ({}); using default settings with a {} s time-out",
              built.error().display(), PAGE_TIMEOUT.count());
    http::ClientOptions fallback;
    fallback.timeout = PAGE_TIMEOUT;
    auto plain = http::Client::build(std::move(fallback));
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

}  // namespace

RequestCrawler RequestCrawler::create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config) {
    auto client = build_client(config);
    auto state = crawler_state::CrawlerState::create(config, std::move(analyzer_config));
    state.robots_cache->set_enabled(!config.ignore_robots);
    if (config.ignore_robots) log::info("log.robots_ignored");
    return RequestCrawler(std::move(state), std::move(client), config.enable_net_guard);
}

Result<http::Client> RequestCrawler::client() const {
    if (!client_) return fail("The network guard could not be set up");
    return *client_;
}

Result<std::string> RequestCrawler::fetch_content_with_client(http::Client client, std::string url,
                                                             std::chrono::milliseconds timeout) {
    const Clock::time_point started = Clock::now();
    http::Request request = http::Request::get(url);
    request.timeout = timeout;
    request.body_cap = PAGE_BODY_CAP;
    request.want_body = [](const http::Response& head) { return is_page_content_type(head); };
    // Error pages keep their status when their body breaks off; 2xx and 3xx fail below.
    request.keep_response_on_body_error = true;
    auto response = client.send(request);
    if (!response) return tl::unexpected(response.error());

    const std::uint64_t ttfb = response->ttfb_ms;
    log::info_with_params("log.ttfb_info", {{"url", url}, {"time", std::to_string(ttfb)}});
    const int status = response->status;

    nlohmann::json record = nlohmann::json::object();
    if (status >= 200 && status <= 399) {
        if (status >= 300) {
            if (auto location = first_header(*response, "location"); location && is_visible(*location)) {
                record["__location"] = *location;
            }
        }
        auto content = read_page_body(std::move(*response));
        if (!content) return tl::unexpected(content.error());
        const std::uint64_t total = elapsed_ms(started);
        log::info_with_params("log.load_time_info", {{"url", url}, {"time", std::to_string(total)}});
        record["__content"] = std::move(*content);
        record["__total_load_time_millis"] = total;
    } else {
        auto content = read_page_body(std::move(*response));
        record["__content"] = content ? std::move(*content) : std::string();
        record["__total_load_time_millis"] = elapsed_ms(started);
    }
    record["__status_code"] = status;
    record["__ttfb_millis"] = ttfb;
    return json::dump(record);
}

Result<std::string> read_page_body(http::Response response) {
    if (response.body_error) return tl::unexpected(*response.body_error);
    if (response.body_skipped || !is_page_content_type(response)) return std::string();
    auto content_type = first_header(response, "content-type");
    if (content_type && !is_visible(*content_type)) content_type.reset();
    return charset::decode_page(response.body, content_type);
}

bool is_page_content_type(const http::Response& head) {
    const auto content_type = first_header(head, "content-type");
    if (!content_type || !is_visible(*content_type)) return true;
    const std::string lower = ascii::to_lower(*content_type);
    return lower.find("html") != std::string::npos || lower.find("xml") != std::string::npos || lower.rfind("text/", 0) == 0;
}

}  // namespace sitelens::crawler
