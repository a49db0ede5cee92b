// Collecting a page's external links and checking them from a thread of its own. The thread gets
// copies of everything it uses and hands its findings back through a promise; analyze waits for
// them without a time-out, since every request is bounded by the client's own time-out.
#include "sitelens/analyzers/external_link/external_link_analyzer.h"

#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/http/client.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/log/facade.h"
#include "sitelens/net_guard/net_guard.h"

namespace sitelens::analyzers::external_link {
namespace {

namespace url = ::sitelens::url;

constexpr std::string_view TARGET = "quillmark_lib::sitelens::analyzers::external_link";

const html::Selector& anchor_selector() {
    static const html::Selector ANCHORS = html::Selector::must_parse("a[href]");
    return ANCHORS;
}

// The domain of a URL without one leading "www."; "" for IP addresses and URLs without a host.
std::string_view bare_domain(const url::Url& parsed) {
    std::string_view domain = parsed.domain().value_or("");
    if (domain.starts_with("www.")) domain.remove_prefix(4);
    return domain;
}

bool is_http(const url::Url& parsed) { return parsed.scheme() == "http" || parsed.scheme() == "https"; }

http::ClientOptions client_options(const CheckSettings& settings) {
    http::ClientOptions options;
    options.user_agent = settings.user_agent;
    options.timeout = settings.request_timeout;
    options.redirects = settings.net_guard ? net_guard::redirect_policy()
                                           : http::RedirectPolicy::limited(ExternalLinkAnalyzer::MAX_REDIRECTS);
    return net_guard::apply(std::move(options), settings.net_guard);
}

// The configured client, or one without the user agent when that is refused. The stand-in keeps
// the time-out and the guard, so a silent server cannot hold the page and a guarded crawl stays
// guarded.
std::optional<http::Client> build_client(const CheckSettings& settings) {
    auto built = http::Client::build(client_options(settings));
    if (built) return std::move(*built);
    log::logf(log::Level::Warn, TARGET,
              "Could not build the external-link client ({}); using default settings with a {} ms time-out",
              built.error().display(), settings.request_timeout.count());
    CheckSettings plain = settings;
    plain.user_agent.clear();
    auto fallback = http::Client::build(client_options(plain));
    if (fallback) return std::move(*fallback);
    log::logf(log::Level::Warn, TARGET, "External links are not checked: {}", fallback.error().display());
    return std::nullopt;
}

// Failures of the connection itself (name, socket, TLS handshake, time-out): the GET may still get
// through where a server or a middlebox drops HEAD.
bool is_connection_failure(const Error& error) {
    switch (http::error_kind(error)) {
        case http::ErrorKind::Timeout:
        case http::ErrorKind::Connect:
        case http::ErrorKind::Dns:
        case http::ErrorKind::Tls: return true;
        default: return false;
    }
}

// Statuses with which servers commonly refuse HEAD while GET works.
bool head_refused(int status) { return status == 400 || status == 401 || status == 403 || status == 405; }

WarningOutput access_failed(const std::string& link, const Error& error) {
    return i18n::create_warning("external_link.access_failed", {{"url", link}, {"error", error.display()}});
}

WarningOutput error_status(const std::string& link) {
    return i18n::create_warning("external_link.error_status", {{"url", link}});
}

std::optional<WarningOutput> check_link(const http::Client& client, const std::string& link, bool guarded) {
    if (guarded) {
        if (auto verdict = net_guard::check_url_literal_str(link); !verdict)
            return access_failed(link, verdict.error().to_error());
    }
    const auto head = client.send(http::Request::head(link));
    if (head && head->is_success()) return std::nullopt;
    if (!head && !is_connection_failure(head.error())) return access_failed(link, head.error());
    if (head && !head_refused(head->status)) return error_status(link);

    http::Request get = http::Request::get(link);
    get.want_body = [](const http::Response&) { return false; };
    const auto response = client.send(get);
    if (!response) return access_failed(link, response.error());
    if (!response->is_success()) return error_status(link);
    return std::nullopt;
}

}  // namespace

ExternalLinkAnalyzer::ExternalLinkAnalyzer(std::string user_agent, std::optional<std::string> base_url, bool net_guard,
                                           std::chrono::milliseconds request_timeout)
    : user_agent_(std::move(user_agent)),
      base_url_(std::move(base_url)),
      net_guard_(net_guard),
      request_timeout_(request_timeout) {}

std::vector<std::string> ExternalLinkAnalyzer::collect_external_links(const html::Document& document) const {
    std::optional<url::Url> base;
    if (base_url_) {
        if (auto parsed = url::parse(*base_url_)) base = std::move(*parsed);
    }

    std::vector<std::string> links;
    for (const auto& anchor : document.select(anchor_selector())) {
        if (links.size() == MAX_CHECKED_LINKS) break;
        std::string link = mobile::MobileAnalyzer::clean_url(anchor.attr("href").value_or(""));
        std::optional<url::Url> parsed;
        if (base) {
            if (auto joined = url::parse(link, &*base)) {
                link = joined->href();
                parsed = std::move(*joined);
            }
        } else if (auto absolute = url::parse(link)) {
            parsed = std::move(*absolute);
        }

        if (parsed && !is_http(*parsed)) continue;
        if (parsed && base && bare_domain(*parsed) == bare_domain(*base)) continue;
        links.push_back(std::move(link));
    }
    return links;
}

Result<std::vector<WarningOutput>> ExternalLinkAnalyzer::analyze(const html::Document& document,
                                                                 const ::sitelens::url::Url& page_url) {
    if (!base_url_) base_url_ = page_url.href();
    std::vector<std::string> links = collect_external_links(document);
    if (links.empty()) return std::vector<WarningOutput>{};

    std::promise<std::vector<WarningOutput>> sender;
    auto receiver = sender.get_future();
    std::thread worker;
    try {
        worker = std::thread(check_external_links, CheckSettings{user_agent_, request_timeout_, net_guard_},
                             std::move(links), std::move(sender));
    } catch (const std::system_error& error) {
        log::logf(log::Level::Warn, TARGET, "Could not start the external-link check: {}", error.what());
        return std::vector<WarningOutput>{};
    }

    std::vector<WarningOutput> findings;
    try {
        findings = receiver.get();
    } catch (const std::future_error&) {
        // The thread ended without sending: no findings for this page.
    }
    // The thread has sent its last message and only unwinds now; joining keeps it from outliving
    // the library.
    worker.join();
    return findings;
}

void check_external_links(CheckSettings settings, std::vector<std::string> links,
                          std::promise<std::vector<WarningOutput>> findings) {
    std::vector<WarningOutput> found;
    try {
        if (const auto client = build_client(settings)) {
            for (const auto& link : links) {
                if (auto finding = check_link(*client, link, settings.net_guard)) found.push_back(std::move(*finding));
            }
        }
    } catch (const std::exception& error) {
        log::logf(log::Level::Warn, TARGET, "The external-link check stopped: {}", error.what());
    } catch (...) {
        log::logf(log::Level::Warn, TARGET, "The external-link check stopped");
    }
    findings.set_value(std::move(found));
}

}  // namespace sitelens::analyzers::external_link
