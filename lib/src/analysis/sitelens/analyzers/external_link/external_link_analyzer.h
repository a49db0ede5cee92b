// The external link analyzer: asks whether the first ten http(s) links of a page that lead to other
// sites still answer. The requests go out one after the other from a thread of its own, HEAD first
// and GET where servers commonly refuse HEAD; every link that cannot be reached or answers outside
// 200-299 becomes a finding. Links of other schemes (mailto:, tel:, javascript:, ...) are never
// requested and never reported.
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::external_link {

using page::output::WarningOutput;

// What the checking thread needs, copied so that it shares nothing with the analyzer.
struct CheckSettings {
    std::string user_agent;
    // Bound on each request: connection, redirects and response headers together.
    std::chrono::milliseconds request_timeout;
    // A guarded crawl keeps these checks away from private and internal addresses too.
    bool net_guard = false;
};

class ExternalLinkAnalyzer final : public Analyzer {
public:
    static constexpr std::size_t MAX_CHECKED_LINKS = 10;
    static constexpr std::size_t MAX_REDIRECTS = 10;
    static constexpr std::chrono::milliseconds REQUEST_TIMEOUT{10'000};

    // `base_url` is the page's URL text; when absent, analyze takes the page URL it is given.
    explicit ExternalLinkAnalyzer(std::string user_agent, std::optional<std::string> base_url = std::nullopt,
                                  bool net_guard = false, std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT);

    // Never fails. Blocks until the checks are done; a page without a link to check sends nothing.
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

private:
    std::string user_agent_;
    std::optional<std::string> base_url_;
    bool net_guard_;
    std::chrono::milliseconds request_timeout_;
};

// The checking thread's body: checks `links` in order and sends their findings through `findings`,
// once. Every network failure becomes a finding.
void check_external_links(CheckSettings settings, std::vector<std::string> links,
                          std::promise<std::vector<WarningOutput>> findings);

}  // namespace sitelens::analyzers::external_link
