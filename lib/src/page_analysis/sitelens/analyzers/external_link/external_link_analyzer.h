// The external link analyzer: asks whether the first ten http(s) links of a page that lead to other
// sites still answer. The links are checked at the same time, HEAD first and GET where servers
// commonly refuse HEAD; every link that cannot be reached or answers outside 200-299 becomes a
// finding. Links of other schemes (mailto:, tel:, javascript:, ...) are never requested and never
// reported. Working for a crawl, the analyzer hands its links to the crawl's LinkCheckCache and
// leaves the checks running (pending()); on its own it checks and waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/analyzers/external_link/link_check_cache.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::external_link {

class ExternalLinkAnalyzer final : public Analyzer {
public:
    static constexpr std::size_t MAX_CHECKED_LINKS = 10;
    static constexpr std::size_t MAX_REDIRECTS = 10;
    static constexpr std::chrono::milliseconds REQUEST_TIMEOUT{10'000};

    // `base_url` is the page's URL text; when absent, analyze takes the page URL it is given.
    // `crawl_checks`: the crawl's cache, which then makes the checks (with its own settings).
    explicit ExternalLinkAnalyzer(std::string user_agent, std::optional<std::string> base_url = std::nullopt,
                                  bool net_guard = false, std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT,
                                  std::shared_ptr<LinkCheckCache> crawl_checks = nullptr);

    // Never fails; a page without a link to check sends nothing. On its own: blocks until the
    // checks are done and returns their findings. For a crawl: returns no findings and leaves the
    // checks to pending(), whose findings belong where this call's would have gone.
    Result<std::vector<WarningOutput>> analyze(const html::Document& document,
                                               const ::sitelens::url::Url& page_url) override;

    // The links analyze checks, in document order: each href resolved against base_url() (the
    // cleaned href itself when either does not parse), kept unless it is on base_url()'s domain
    // (one leading "www." ignored, scheme not compared) or parses with a scheme other than http and
    // https; at most MAX_CHECKED_LINKS, so a page's size never grows the work. A link that does
    // not parse is kept: the request fails and says why.
    std::vector<std::string> collect_external_links(const html::Document& document) const;

    const std::string& user_agent() const { return user_agent_; }
    const std::optional<std::string>& base_url() const { return base_url_; }
    // The checks the last analyze left running for a crawl; null when none.
    const std::shared_ptr<PendingLinkChecks>& pending() const { return pending_; }

private:
    std::string user_agent_;
    std::optional<std::string> base_url_;
    bool net_guard_;
    std::chrono::milliseconds request_timeout_;
    std::shared_ptr<LinkCheckCache> crawl_checks_;
    std::shared_ptr<PendingLinkChecks> pending_;
};

}  // namespace sitelens::analyzers::external_link
