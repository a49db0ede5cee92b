// Collecting a page's external links and handing them to a LinkCheckCache: the crawl's, or one of
// the analyzer's own that checks this page's links at once and is waited for (every request is
// bounded by the client's own time-out).
#include "sitelens/analyzers/external_link/external_link_analyzer.h"

#include <utility>

#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/html/document.h"

namespace sitelens::analyzers::external_link {
namespace {

namespace url = ::sitelens::url;

// Parsed on the first call and shared afterwards; `a` elements without an href are not selected.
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

}  // namespace

ExternalLinkAnalyzer::ExternalLinkAnalyzer(std::string user_agent, std::optional<std::string> base_url, bool net_guard,
                                           std::chrono::milliseconds request_timeout,
                                           std::shared_ptr<LinkCheckCache> crawl_checks)
    : user_agent_(std::move(user_agent)),
      base_url_(std::move(base_url)),
      net_guard_(net_guard),
      request_timeout_(request_timeout),
      crawl_checks_(std::move(crawl_checks)) {}

std::vector<std::string> ExternalLinkAnalyzer::collect_external_links(const html::Document& document) const {
    std::optional<url::Url> base;
    if (base_url_) {
        // A base that does not parse leaves `base` empty; links are then parsed alone and the
        // same-site test below is skipped.
        if (auto parsed = url::parse(*base_url_)) base = std::move(*parsed);
    }

    std::vector<std::string> links;
    for (const auto& anchor : document.select(anchor_selector())) {
        // Counts kept links, not anchors: twenty internal links use up no place, but the same
        // external href twice takes two.
        if (links.size() == MAX_CHECKED_LINKS) break;
        std::string link = mobile::MobileAnalyzer::clean_url(anchor.attr("href").value_or(""));
        std::optional<url::Url> parsed;
        if (base) {
            if (auto joined = url::parse(link, &*base)) {
                // href() has to be read before the URL is moved out of `joined`. When joining
                // fails, `parsed` stays empty and both filters let the cleaned href through.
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
    // Must precede collect_external_links, which reads it. The value stays, so later calls on this
    // object resolve against it too.
    if (!base_url_) base_url_ = page_url.href();
    // Without this, pending() would still give the previous call's checks when this page has no
    // links.
    pending_.reset();
    std::vector<std::string> links = collect_external_links(document);
    if (links.empty()) return std::vector<WarningOutput>{};

    if (crawl_checks_) {
        pending_ = PendingLinkChecks::start(*crawl_checks_, std::move(links));
        return std::vector<WarningOutput>{};
    }
    // Ten places let all the links go out at once. The wait must finish before `own` is destroyed,
    // since its destructor drops queued checks, whose outcomes would then never arrive.
    LinkCheckCache own({CheckSettings{user_agent_, request_timeout_, net_guard_}, MAX_CHECKED_LINKS, false, nullptr});
    const auto checks = PendingLinkChecks::start(own, std::move(links));
    checks->wait();
    return checks->findings();
}

}  // namespace sitelens::analyzers::external_link
