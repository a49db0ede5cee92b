// The URL analyzer: judges the shape of every absolute link URL on a page (scheme, segments,
// letter case, trailing slash, index files, query parameters, fragment, lengths), then looks for
// pagination and category path patterns. Relative links are not judged.
// Inside this namespace the URL parser must be named ::sitelens::url.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// analyzer.h comes first: once this namespace exists, "url::" inside sitelens::analyzers no
// longer names the URL parser.
#include "sitelens/analyzers/analyzer.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::url {

using page::output::WarningOutput;

// What the analyzer found out about one link: the link's parts and its findings.
struct URLInfo {
    // The href exactly as written in the page, before cleaning.
    std::string url;
    std::string scheme;
    // Empty when the URL has no host.
    std::string host;
    std::string path;
    // Form-urlencoded decoded; a repeated name keeps its last value.
    std::map<std::string, std::string> query_pairs;
    std::optional<std::string> fragment;
    std::vector<WarningOutput> findings;
};

class URLAnalyzer final : public Analyzer {
public:
    // The page pipeline's settings: at most 4 segments, every check on.
    URLAnalyzer() = default;
    URLAnalyzer(std::size_t max_segments, bool check_uppercase, bool check_fragment, bool detect_patterns);

    // Never fails. Sets base_url() on the first call.
    Result<std::vector<WarningOutput>> analyze(const html::Document& document,
                                               const ::sitelens::url::Url& page_url) override;
    // The same, each finding handed over as it is raised (the pattern findings, which follow all
    // the others, once every link is checked).
    Result<void> analyze_each(const html::Document& document, const ::sitelens::url::Url& page_url,
                              const FindingSink& sink) override;

    // The parts and findings of one href; fails with the parser's error when the cleaned href is
    // not an absolute URL.
    Result<URLInfo> analyze_url_structure(std::string_view href) const;

    // The non-empty pieces of `path` between "/" characters, in order.
    static std::vector<std::string_view> validate_path(std::string_view path);

    const std::optional<std::string>& base_url() const { return base_url_; }

    std::size_t max_segments = 4;
    bool check_uppercase = true;
    bool check_fragment = true;
    bool detect_patterns = true;

private:
    // The findings of the link written as `href`, whose cleaned text parsed as `parsed`.
    void check(std::string_view href, const ::sitelens::url::Url& parsed, const FindingSink& sink) const;

    std::optional<std::string> base_url_;
    // base_url_ parsed: the page URL of the first analyze.
    std::optional<::sitelens::url::Url> parsed_base_;
};

}  // namespace sitelens::analyzers::url
