// The link analyzer: classifies every link of a page (anchors with an href, and navigation
// targets in inline click handlers) as a LinkInfo, and raises findings on each link's URL and
// anchor text. The page pipeline copies links() into the page record's "link_analysis".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/findings/link_info.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::link {

using page::output::WarningOutput;

class LinkAnalyzer final : public Analyzer {
public:
    // Anchor texts are copied into the link records and the consistency check, each cut at the
    // bound on what is copied out of one element; together they may take at most this many bytes
    // per page. Only pages whose click handlers name many targets could need more (each target
    // copies its element's text), and there the texts past this budget are cut at a character
    // boundary.
    static constexpr std::size_t MAX_ANCHOR_TEXT_BYTES = 32 * 1024 * 1024;

    LinkAnalyzer() = default;

    // Never fails. Replaces links(), sets base_url() on the first call, and rebuilds the anchor
    // texts seen per link URL.
    Result<std::vector<WarningOutput>> analyze(const html::Document& document,
                                               const ::sitelens::url::Url& page_url) override;
    // The same analysis, each finding handed to `sink` as it is raised: a page with very many
    // links need not hold a finding per link when the caller keeps only distinct ones.
    Result<void> analyze_each(const html::Document& document, const ::sitelens::url::Url& page_url,
                              const FindingSink& sink) override;

    // The link `href` resolved against base_url() (unchanged when either does not parse), and
    // whether it is internal (same domain after one leading "www." and same scheme) or a file.
    LinkInfo create_link_info(std::string_view href, std::string anchor_text) const;
    // Appends the findings on the link's URL.
    void analyze_link_structure(const LinkInfo& link, std::vector<WarningOutput>& findings) const;

    // The links of the last analyze, in discovery order.
    const std::vector<LinkInfo>& links() const { return links_; }
    // The same links handed over; links() is empty afterwards.
    std::vector<LinkInfo> take_links() { return std::exchange(links_, {}); }
    const std::optional<std::string>& base_url() const { return base_url_; }

private:
    // create_link_info, also giving the link's URL parsed (none when it does not parse), which is
    // what parsing the link's text again would give.
    LinkInfo classify(std::string_view href, std::string anchor_text,
                      std::optional<::sitelens::url::Url>& parsed) const;
    // analyze_link_structure with the link's URL parsed already (null when it does not parse).
    void check_url(const LinkInfo& link, const ::sitelens::url::Url* parsed,
                   std::vector<WarningOutput>& findings) const;

    std::vector<LinkInfo> links_;
    std::optional<std::string> base_url_;
    // base_url_ parsed: the page URL of the first analyze.
    std::optional<::sitelens::url::Url> parsed_base_;
};

}  // namespace sitelens::analyzers::link
