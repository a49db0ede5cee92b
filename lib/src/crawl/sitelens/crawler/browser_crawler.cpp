// Headless-browser fetching: render in a fresh browser, download the unrendered HTML beside it,
// and return both in one typed fetch record.
#include "sitelens/crawler/browser_crawler.h"

#include <chrono>
#include <optional>

#include "sitelens/http/client.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/spa_renderer/spa_renderer.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/charset.h"

namespace sitelens::crawler {
namespace {

constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::crawler::browser_crawler";

// The plain download sets no bounds of its own; these are the page fetcher's.
constexpr auto DOWNLOAD_TIMEOUT = std::chrono::seconds(30);
constexpr std::size_t DOWNLOAD_BODY_CAP = 10'485'760;

using Clock = std::chrono::steady_clock;

template <class... Args>
void info(fmt::format_string<Args...> pattern, Args&&... args) {
    log::logf(log::Level::Info, LOG_TARGET, pattern, std::forward<Args>(args)...);
}

// A sitemap or page may list file: and other URLs; the browser would open them.
Result<std::string> renderable_url(const std::string& url) {
    auto parsed = url::parse(url);
    if (parsed && (parsed->scheme() == "http" || parsed->scheme() == "https")) return parsed->href();
    return fail("Only http and https URLs are rendered: " + redact::mask_url_passwords(url));
}

// A client of default settings (redirects followed), bounded like the page fetcher's, and in a
// guarded crawl guarded like every other client of it.
Result<http::Client> download_client(const std::string& url, bool enable_net_guard) {
    http::ClientOptions options;
    options.timeout = DOWNLOAD_TIMEOUT;
    if (enable_net_guard) {
        if (auto allowed = net_guard::check_url_literal_str(url); !allowed) {
            return tl::unexpected(allowed.error().to_error());
        }
        options.redirects = net_guard::redirect_policy();
    }
    return http::Client::build(net_guard::apply(std::move(options), enable_net_guard));
}

struct Unrendered {
    // None when the body could not be had.
    std::optional<std::string> html;
    // The status of the plain GET: the best answer known to what the browser was sent.
    int status = 0;
};

// The unrendered HTML and its status, or none when no answer came (logged when sending failed).
std::optional<Unrendered> download_unrendered(const std::string& url, const std::string& user_agent,
                                              bool enable_net_guard) {
    const auto log_failure = [&](const Error& error) {
        info("Could not fetch unrendered HTML for {}: {}", redact::mask_url_passwords(url),
             redact::mask_url_passwords(error.display()));
    };
    auto client = download_client(url, enable_net_guard);
    if (!client) {
        log_failure(client.error());
        return std::nullopt;
    }
    auto request = http::Request::get(url);
    request.headers.emplace_back("User-Agent", user_agent);
    request.body_cap = DOWNLOAD_BODY_CAP;
    request.keep_response_on_body_error = true;
    auto response = client->send(request);
    if (!response) {
        log_failure(response.error());
        return std::nullopt;
    }
    if (response->body_error) {
        // A download the time-out ended counts as one that could not be sent; other body failures
        // just leave the unrendered HTML out.
        if (http::error_kind(*response->body_error) == http::ErrorKind::Timeout) {
            log_failure(*response->body_error);
            return std::nullopt;
        }
        return Unrendered{std::nullopt, response->status};
    }
    // Read as the page fetcher reads a page, so the two texts of one page agree.
    auto html = charset::decode_page_body(std::move(response->body), response->header("content-type"), response->truncated);
    return Unrendered{std::move(html.text), response->status};
}

std::uint64_t millis_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

Result<FetchRecord> BrowserCrawler::fetch_page_from_spa(const std::string& url, const std::string& user_agent,
                                                        bool enable_net_guard) {
    const auto target = renderable_url(url);
    if (!target) return tl::unexpected(target.error());
    const auto shown_url = redact::mask_url_passwords(url);

    info("Creating SPA renderer for URL: {}", shown_url);
    // A guarded crawl confines the browser too: without it, redirects, links and subresources
    // would reach addresses the guard refused to our own requests.
    spa_renderer::LaunchOptions options;
    if (enable_net_guard) options.guard = net_guard::address_guard();
    auto renderer = spa_renderer::SPARenderer::create(user_agent, std::move(options));
    if (!renderer) return tl::unexpected(renderer.error());
    info("SPA renderer created successfully");
    const auto started = Clock::now();
    info("Fetching SPA content from: {}", shown_url);

    auto page = renderer->render(*target);
    if (!page) return tl::unexpected(page.error());
    info("SPA response received successfully (length: {})", page->html.size());
    const auto total_millis = millis_since(started);
    info("Total load time for {}: {} ms", shown_url, total_millis);

    FetchRecord record;
    record.final_url = *target;
    record.ttfb_millis = page->ttfb_millis;
    record.total_load_time_millis = total_millis;
    record.content = std::move(page->html);
    if (auto raw = download_unrendered(url, user_agent, enable_net_guard)) {
        record.raw_content = std::move(raw->html);
        record.status_code = raw->status;
    }
    return record;
}

Result<std::string> BrowserCrawler::fetch_content_from_spa(const std::string& url, const std::string& user_agent,
                                                           bool enable_net_guard) {
    auto record = fetch_page_from_spa(url, user_agent, enable_net_guard);
    if (!record) return tl::unexpected(record.error());
    return record_text(*record);
}

void BrowserCrawler::warn_if_unsandboxed() {
    if (!spa_renderer::runs_without_sandbox()) return;
    constexpr std::string_view warning =
        "Running as root: the headless browser is started without its sandbox (--no-sandbox)";
    log::record_and_show(log::Level::Warn, LOG_TARGET, warning);
}

}  // namespace sitelens::crawler
