// The link analyzer: classifies every link of a page (anchors with an href, and navigation
// targets in inline click handlers) as a LinkInfo, and raises findings on each link's URL and
// anchor text. The page pipeline copies links() into the page record's "link_analysis".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sitelens/analyzers/analyzer.h"
#include "sitelens/analyzers/link/link_info.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::link {

using page::output::WarningOutput;

class LinkAnalyzer final : public Analyzer {
public:
    // Anchor texts are copied into the link records and the consistency check; together they may
    // take at most this many bytes per page. Only pages whose link elements nest or whose click
    // handlers name many targets could need more (each link holds its whole subtree's text),
    // and there the texts past this budget are cut at a character boundary.
    static constexpr std::size_t MAX_ANCHOR_TEXT_BYTES = 32 * 1024 * 1024;

    LinkAnalyzer() = default;

    // Never fails. Replaces links(), sets base_url() on the first call, and rebuilds the anchor
    // texts seen per link URL.
    Result<std::vector<WarningOutput>> analyze(const html::Document& document,
                                               const ::sitelens::url::Url& page_url) override;

    // The link `href` resolved against base_url() (unchanged when either does not parse), and
    // whether it is internal (same domain after one leading "www." and same scheme) or a file.
    LinkInfo create_link_info(std::string_view href, std::string anchor_text) const;
    // Appends the findings on the link's URL.
    void analyze_link_structure(const LinkInfo& link, std::vector<WarningOutput>& findings) const;
    // Appends the findings on the link's anchor text and records the text for its URL.
    void analyze_anchor_text(const LinkInfo& link, std::vector<WarningOutput>& findings);

    // The links of the last analyze, in discovery order.
    const std::vector<LinkInfo>& links() const { return links_; }
    const std::optional<std::string>& base_url() const { return base_url_; }

private:
    std::vector<LinkInfo> links_;
    std::optional<std::string> base_url_;
    // base_url_ parsed once, when it parses.
    std::optional<::sitelens::url::Url> parsed_base_;
    std::unordered_map<std::string, std::unordered_set<std::string>> anchor_texts_by_url_;
};

}  // namespace sitelens::analyzers::link
