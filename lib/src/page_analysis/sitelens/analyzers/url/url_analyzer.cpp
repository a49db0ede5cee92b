// The URL analyzer's per-link checks and its path-pattern pass.
#include "sitelens/analyzers/url/url_analyzer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sitelens/analyzers/javascript/javascript_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::url {
namespace {

namespace parser = ::sitelens::url;

// URL_LIMITS
constexpr std::size_t TOTAL_LENGTH = 2048;
// Lengths are counted in bytes and a limit itself is still allowed: a path of 1024 bytes passes,
// one of 1025 is reported.
constexpr std::size_t PATH_LENGTH = 1024;
// Compared with a length rebuilt from the decoded parameters in check(), not with the raw query
// text.
constexpr std::size_t QUERY_LENGTH = 1024;
constexpr std::size_t FRAGMENT_LENGTH = 256;
constexpr std::size_t SEGMENT_LENGTH = 100;

constexpr std::size_t MAX_PARAM_VALUE_LENGTH = 100;
constexpr std::size_t PARAM_VALUE_EXCERPT = 40;
// Counts different names, so "a=1&a=2" is one parameter; the sixth distinct name raises the
// finding.
constexpr std::size_t MAX_DISTINCT_PARAMS = 5;

// Names are compared after form decoding, exactly and with case.
const std::unordered_set<std::string_view>& tracking_params() {
    static const std::unordered_set<std::string_view> TRACKING_PARAMS = {
        "utm_source", "utm_medium", "utm_campaign", "utm_term", "utm_content", "fbclid",
        "gclid",      "_ga",        "msclkid",      "mc_eid",   "mc_cid"};
    return TRACKING_PARAMS;
}

constexpr std::array<char, 11> UNSAFE_CHARS = {'<', '>', '"', '\'', '{', '}', '|', '\\', '^', '`', ' '};

bool is_unsafe(char c) { return std::find(UNSAFE_CHARS.begin(), UNSAFE_CHARS.end(), c) != UNSAFE_CHARS.end(); }

const html::Selector& anchor_selector() {
    static const html::Selector ANCHORS = html::Selector::must_parse("a[href]");
    return ANCHORS;
}

// Decodes UTF-8 so that letters outside ASCII are judged too. U8_NEXT works with 32-bit indexes,
// so it gets a window of at most four bytes, the longest UTF-8 sequence, whatever the text's size.
// Malformed bytes give a negative `c` and are stepped over; `i` grows by at least one, which ends
// the loop.
bool has_uppercase(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto window = static_cast<int32_t>(std::min<std::size_t>(4, text.size() - at));
        int32_t i = 0;
        UChar32 c;
        U8_NEXT(s + at, i, window, c);
        if (c >= 0 && u_isUUppercase(c)) return true;
        at += static_cast<std::size_t>(i);
    }
    return false;
}

// The text before a segment's last "." holds an upper-case letter; a segment whose only dot
// opens it (".Hidden") is not judged.
bool stem_has_uppercase(std::string_view segment) {
    // The extension is left out: "Page.html" counts, "page.HTML" does not, and "a.B.c" does
    // because its stem is "a.B".
    const auto dot = segment.rfind('.');
    if (dot == 0) return false;
    return has_uppercase(dot == std::string_view::npos ? segment : segment.substr(0, dot));
}

WarningOutput warning(std::string_view key, std::string_view name, std::string value) {
    return i18n::create_warning(key, {{std::string(name), std::move(value)}});
}

}  // namespace

URLAnalyzer::URLAnalyzer(std::size_t max_segments, bool check_uppercase, bool check_fragment, bool detect_patterns)
    : max_segments(max_segments),
      check_uppercase(check_uppercase),
      check_fragment(check_fragment),
      detect_patterns(detect_patterns) {}

// Splits at slashes and drops empty pieces: "/a//b/" gives "a" and "b", and "/" gives nothing. The
// views point into `path`, so its text must outlive the result.
std::vector<std::string_view> URLAnalyzer::validate_path(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

// The parts come from the cleaned and parsed URL, while `url` and the checks on the link text keep
// `href` as given. Without a base, which analyze_each sets, the upper-case and trailing-slash
// checks do not run.
Result<URLInfo> URLAnalyzer::analyze_url_structure(std::string_view href) const {
    auto parsed = parser::parse(javascript::JavaScriptAnalyzer::clean_url(href));
    if (!parsed) return tl::unexpected(parsed.error());

    URLInfo info;
    info.url = std::string(href);
    info.scheme = std::string(parsed->scheme());
    info.host = std::string(parsed->host_str().value_or(""));
    info.path = std::string(parsed->path());
    for (auto& [name, value] : parser::form_urlencoded_parse(parsed->query().value_or("")))
        info.query_pairs.insert_or_assign(std::move(name), std::move(value));
    if (const auto fragment = parsed->fragment()) info.fragment = std::string(*fragment);
    check(href, *parsed, [&info](WarningOutput&& finding) { info.findings.push_back(std::move(finding)); });
    return info;
}

// Findings reach the sink in the order of the checks, so moving a block changes the output order.
// Both analyze_url_structure and analyze_each use this method, which keeps their results alike.
void URLAnalyzer::check(std::string_view href, const parser::Url& parsed, const FindingSink& sink) const {
    const std::string_view path = parsed.path();
    if (parsed.scheme() == "http") sink(i18n::create_simple_warning("url.insecure_http"));

    const auto segments = validate_path(path);
    if (segments.size() > max_segments) {
        sink(i18n::create_warning("url.too_many_segments",
                                  {{"count", std::to_string(segments.size())}, {"max", std::to_string(max_segments)}}));
    }
    for (const auto segment : segments) {
        if (segment.size() > SEGMENT_LENGTH) sink(warning("url.segment_too_long", "segment", std::string(segment)));
        // Each occurrence is reported, so two unsafe characters in one segment give two findings,
        // even when they are the same.
        for (const char c : segment) {
            if (is_unsafe(c)) sink(warning("url.unsafe_character", "char", std::string(1, c)));
        }
    }

    // Only links to the base's host are judged for upper case and trailing slash. Two URLs without
    // a host compare equal, as both become empty text.
    if (parsed_base_ && parsed_base_->host_str().value_or("") == parsed.host_str().value_or("")) {
        if (check_uppercase && std::any_of(segments.begin(), segments.end(), stem_has_uppercase))
            sink(warning("url.contains_uppercase", "url", std::string(href)));
        const bool last_has_dot = !segments.empty() && segments.back().find('.') != std::string_view::npos;
        // "/docs/" is reported, but the root "/" is too short and "/file.html/" is exempt for the
        // dot in its last segment.
        if (path.size() >= 2 && path.back() == '/' && !last_has_dot)
            sink(warning("url.trailing_slash", "url", std::string(href)));
    }

    if (path.find("index.") != std::string_view::npos) sink(i18n::create_simple_warning("url.contains_index"));

    // Decoded, a repeated name keeping its last value, in name order.
    std::map<std::string, std::string> query_pairs;
    if (const auto query = parsed.query(); query && !query->empty()) {
        for (auto& [name, value] : parser::form_urlencoded_parse(*query))
            query_pairs.insert_or_assign(std::move(name), std::move(value));
    }
    if (query_pairs.size() > MAX_DISTINCT_PARAMS)
        sink(warning("url.too_many_params", "count", std::to_string(query_pairs.size())));

    std::size_t query_length = 0;
    for (const auto& [name, value] : query_pairs) {
        // The 2 stands for "=" and one separator, counted for the last pair too: "a=1&b=22" gives
        // 4 + 5 = 9. Decoded text is measured, and a repeated name counts once.
        query_length += name.size() + value.size() + 2;
        if (value.size() > MAX_PARAM_VALUE_LENGTH) {
            sink(i18n::create_warning("url.param_value_too_long",
                                      {{"param", name},
                                       {"value", std::string(utf8::truncate(value, PARAM_VALUE_EXCERPT))},
                                       {"max", std::to_string(MAX_PARAM_VALUE_LENGTH)}}));
        }
        if (tracking_params().contains(name)) sink(warning("url.tracking_param", "name", name));
    }

    if (const auto fragment = parsed.fragment(); check_fragment && fragment) {
        if (fragment->size() > FRAGMENT_LENGTH)
            sink(warning("url.fragment_too_long", "length", std::to_string(fragment->size())));
        for (const char c : *fragment) {
            if (is_unsafe(c)) sink(warning("url.fragment_unsafe_char", "char", std::string(1, c)));
        }
    }

    // This measures the link as written in the page, before cleaning; the path length below is
    // that of the parsed URL.
    if (href.size() > TOTAL_LENGTH) sink(warning("url.total_length_exceeded", "length", std::to_string(href.size())));
    if (path.size() > PATH_LENGTH) sink(warning("url.path_length_exceeded", "length", std::to_string(path.size())));
    if (query_length > QUERY_LENGTH)
        sink(warning("url.query_length_exceeded", "length", std::to_string(query_length)));
}

Result<std::vector<WarningOutput>> URLAnalyzer::analyze(const html::Document& document,
                                                        const ::sitelens::url::Url& page_url) {
    std::vector<WarningOutput> findings;
    (void)analyze_each(document, page_url, [&findings](WarningOutput&& finding) { findings.push_back(std::move(finding)); });
    return findings;
}

Result<void> URLAnalyzer::analyze_each(const html::Document& document, const ::sitelens::url::Url& page_url,
                                       const FindingSink& sink) {
    // The base is set once. Later calls on the same analyzer keep it, so their same-host checks
    // still compare with the first page.
    if (!base_url_) {
        base_url_ = page_url.href();
        // A URL's serialisation parses back to that URL.
        parsed_base_ = page_url;
    }
    // The pattern pass sees the links the first pass parsed, in the same order; what it finds is
    // noted a byte a link and raised after every link's own findings.
    enum class Pattern : std::uint8_t { PaginationMissingFirst, CategoryTooDeep };
    std::vector<Pattern> patterns;
    for (const auto& anchor : document.select(anchor_selector())) {
        const std::string_view href = anchor.attr("href").value_or("");
        const std::string cleaned = javascript::JavaScriptAnalyzer::clean_url(href);
        // Relative links are not judged: they are not parsed either.
        if (!parser::has_scheme(cleaned)) continue;
        const auto parsed = parser::parse(cleaned);
        // A link that cannot be parsed is skipped without a finding and does not fail the pass.
        if (!parsed) continue;
        check(href, *parsed, sink);
        if (!detect_patterns) continue;
        const std::string_view path = parsed->path();
        // Pagination comes first: a path with both "/page/" and "/category/" is never judged for
        // category depth. For the latter, "/category/a/b/" has four slashes and is reported,
        // "/category/a/b" has three and is not.
        if (path.find("/page/") != std::string_view::npos) {
            if (path.find("/page/1") == std::string_view::npos) patterns.push_back(Pattern::PaginationMissingFirst);
        } else if (path.find("/category/") != std::string_view::npos &&
                   std::count(path.begin(), path.end(), '/') >= 4) {
            patterns.push_back(Pattern::CategoryTooDeep);
        }
    }
    // One finding is raised for each noted link, so the same key can appear many times.
    for (const auto pattern : patterns) {
        sink(i18n::create_simple_warning(pattern == Pattern::PaginationMissingFirst ? "url.pagination_missing_first"
                                                                                   : "url.category_too_deep"));
    }
    return {};
}

}  // namespace sitelens::analyzers::url
