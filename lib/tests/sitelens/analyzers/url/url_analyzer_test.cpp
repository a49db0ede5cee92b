// URL analyzer: the findings each absolute link URL gets (same-host checks only on the page's own
// host), the path-pattern pass, and links that are skipped (relative, unparsable).
#include "sitelens/analyzers/url/url_analyzer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"
#include "sitelens/i18n/i18n.h"

namespace sitelens::analyzers::url {
namespace {

using Finding = std::pair<std::string, std::string>;  // key, message
using page::output::Severity;

// Reduces warnings to key and message and keeps their order. Severity is dropped here, which is
// why it has a check of its own in SwitchesAndSeverity.
std::vector<Finding> findings_of(const std::vector<WarningOutput>& warnings) {
    std::vector<Finding> out;
    for (const auto& w : warnings) out.emplace_back(w.key.value_or(""), w.message);
    return out;
}

// Takes its argument by value, so the caller's list stays as it was. Comparing two sorted lists
// ignores order but still counts duplicates: two findings for the same character must be expected
// twice.
std::vector<Finding> sorted(std::vector<Finding> findings) {
    std::sort(findings.begin(), findings.end());
    return findings;
}

// Uses a new analyzer for each call, so no state carries over between cases. The default page is
// on example.com, which makes links to that host subject to the same-host checks and links to
// other.com not.
std::vector<WarningOutput> analyze(const std::string& body, const std::string& page = "https://example.com/page") {
    const auto document = html::Document::parse("<html><body>" + body + "</body></html>");
    // The leading :: is required: inside this namespace a plain url:: would find
    // sitelens::analyzers::url and not the namespace that holds parse().
    const auto page_url = ::sitelens::url::parse(page);
    EXPECT_TRUE(page_url);
    URLAnalyzer analyzer;
    auto warnings = analyzer.analyze(document, *page_url);
    EXPECT_TRUE(warnings);
    return warnings ? *warnings : std::vector<WarningOutput>{};
}

// The href goes into the markup unescaped, so a test that wants a double quote in it has to write
// &quot;.
std::string link(const std::string& href) { return "<a href=\"" + href + "\">x</a>"; }

const Finding INSECURE{"url.insecure_http", "URL uses insecure HTTP protocol"};
const Finding UPPERCASE{"url.contains_uppercase",
                        "URL path contains uppercase characters. Use lowercase for consistency and to avoid potential "
                        "issues."};
const Finding TRAILING{"url.trailing_slash", "URL path should not end with a trailing slash"};
const Finding INDEX{"url.contains_index", "URL contains 'index.html' or similar"};
const Finding PAGINATION{"url.pagination_missing_first", "Pagination missing link to first page"};
const Finding CATEGORY{"url.category_too_deep", "URL directory depth is too deep (more than 3 levels)"};

Finding with(const char* key, const std::string& text) { return {key, text}; }

// The expected messages are full English sentences, so the translations must be loaded before an
// analyzer produces its texts.
class URLAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::I18n::init("en")); }
};

TEST_F(URLAnalyzerTest, FindingsPerLink) {
    // Exactly 100 bytes, the longest segment that passes. The table appends one letter to reach
    // 101 and get the finding.
    const std::string segment_100(100, 's');
    // The letter changes after 40 bytes. The expected message ends with the 40 v's and no w, which
    // pins where the quoted value is cut.
    const std::string value_150 = std::string(40, 'v') + std::string(110, 'w');
    // The fragment limit works the same way: 256 characters pass, and 257 are reported together
    // with that length.
    const std::string fragment_256(256, 'f');
    struct Case {
        std::string href;
        std::vector<Finding> expected;
    };
    const Case cases[] = {
        {"https://example.com/fine", {}},
        {"/relative/PATH/", {}},
        {"page.html", {}},
        {"http://example.com/x", {INSECURE}},
        {"https://other.com/a/b/c/d/e",
         {with("url.too_many_segments",
               "URL has too many segments (5), which can be hard to read and may impact "
               "SEO. Consider shortening the URL structure.")}},
        {"https://other.com/a//b/c/d", {}},
        {"https://other.com/" + segment_100, {}},
        {"https://other.com/" + segment_100 + "t",
         {with("url.segment_too_long", "URL path segment too long: " + segment_100 + "t")}},
        {"https://other.com/a|b|c'd",
         {with("url.unsafe_character", "URL contains unsafe character: |"),
          with("url.unsafe_character", "URL contains unsafe character: |"),
          with("url.unsafe_character", "URL contains unsafe character: '")}},
        // Characters the parser escapes in paths are not seen.
        {"https://other.com/a b<c>{d}`e^f", {}},
        // Letter case and trailing slashes only count on the page's own host.
        {"https://example.com/About.html", {UPPERCASE}},
        {"https://example.com/about.HTML", {}},
        {"https://example.com/caf\u00e9", {UPPERCASE}},  // escaped as %C3%A9
        {"https://example.com/.Hidden", {}},
        {"https://other.com/About/", {}},
        {"https://example.com/blog/", {TRAILING}},
        {"https://example.com/", {}},
        {"https://example.com/v1.0/", {}},
        {"https://www.example.com/blog/", {}},
        {"https://other.com/docs/index.php", {INDEX}},
        {"https://other.com/?a=1&b=2&c=3&d=4&e=5&f=6", {with("url.too_many_params", "Too many query parameters: 6")}},
        {"https://other.com/?a=1&a=2&a=3&a=4&a=5&a=6", {}},
        {"https://other.com/?q=" + value_150,
         {with("url.param_value_too_long",
               "URL parameter value too long: q=" + std::string(40, 'v') + " (maximum recommended length: 100)")}},
        {"https://other.com/?_ga=1&utm_source=x",
         {with("url.tracking_param", "URL contains tracking parameter: _ga"),
          with("url.tracking_param", "URL contains tracking parameter: utm_source")}},
        {"https://other.com/#" + fragment_256, {}},
        {"https://other.com/#" + fragment_256 + "g",
         {with("url.fragment_too_long", "URL fragment is too long: 257 characters")}},
        {"https://other.com/#a{b}^|'",
         {with("url.fragment_unsafe_char", "URL fragment contains unsafe character: {"),
          with("url.fragment_unsafe_char", "URL fragment contains unsafe character: }"),
          with("url.fragment_unsafe_char", "URL fragment contains unsafe character: ^"),
          with("url.fragment_unsafe_char", "URL fragment contains unsafe character: |"),
          with("url.fragment_unsafe_char", "URL fragment contains unsafe character: '")}},
        {"https://other.com/#a b<c>`", {}},
        // Quotes around the href and backslashes are cleaned off before parsing.
        {"&quot;https://example.com/Docs&quot;", {UPPERCASE}},
        {"https://example.com/a\\b/", {TRAILING}},
        {"http://exa mple.com/", {}},
        {"https://[::1/", {}},
    };
    // Each link is analysed in a document of its own, so a finding can only come from that link.
    // Both sides are sorted because the order of findings within one link is not part of the
    // expectation.
    for (const auto& c : cases) EXPECT_EQ(sorted(findings_of(analyze(link(c.href)))), sorted(c.expected)) << c.href;
}

TEST_F(URLAnalyzerTest, LengthLimits) {
    const std::string long_value(2100, 'q');
    const auto long_query = findings_of(analyze(link("https://other.com/?q=" + long_value)));
    EXPECT_EQ(sorted(long_query),
              sorted({with("url.param_value_too_long", "URL parameter value too long: q=" + std::string(40, 'q') +
                                                           " (maximum recommended length: 100)"),
                      with("url.total_length_exceeded", "Total URL length exceeds limit: 2121"),
                      with("url.query_length_exceeded", "URL query string length exceeds limit: 2103")}));

    std::string path;
    for (int i = 0; i < 4; ++i) path += "/" + std::string(100, 'p');
    path += "/" + std::string(30, 'p');  // 435 bytes in 5 segments
    // Three copies give 3 * 435 = 1305 bytes of path in 15 segments. With the 17 characters before
    // it the URL has 1322, which stays below the total limit, and no segment is over 100, so only
    // the two path findings remain.
    const auto long_path = findings_of(analyze(link("https://other.com" + path + path + path)));
    EXPECT_EQ(sorted(long_path), sorted({with("url.too_many_segments",
                                              "URL has too many segments (15), which can be hard to read and "
                                              "may impact SEO. Consider shortening the URL structure."),
                                         with("url.path_length_exceeded", "URL path length exceeds limit: 1305")}));
}

TEST_F(URLAnalyzerTest, PatternPassFollowsEveryLinkFinding) {
    // The absolute links are all on other.com and have at most four segments, which keeps the
    // same-host and segment-count findings out of the result. The last link is relative and adds
    // nothing, although it is the deepest category path here.
    const auto found =
        findings_of(analyze(link("http://other.com/blog/page/2") + link("https://other.com/blog/page/10") +
                            link("https://other.com/blog/page/1") + link("https://other.com/category/a/b") +
                            link("https://other.com/category/a/b/c") + link("https://other.com/category/x/page/3") +
                            link("/category/a/b/c/d")));
    // Compared without sorting, so the order matters here: the finding for http comes first and
    // the pattern findings follow. The three blog/page links give one pagination finding between
    // them, not one each.
    EXPECT_EQ(found, (std::vector<Finding>{INSECURE, PAGINATION, CATEGORY, PAGINATION}));

    // The last constructor argument turns the pattern pass off. What is left are the per-link
    // checks, and this https link on another host passes them.
    URLAnalyzer no_patterns(4, true, true, false);
    const auto document = html::Document::parse(link("https://other.com/blog/page/2"));
    EXPECT_EQ(no_patterns.analyze(document, *::sitelens::url::parse("https://example.com/"))->size(), 0u);
}

TEST_F(URLAnalyzerTest, SwitchesAndSeverity) {
    // One link with three problems on the page's own host: the capital B, the slash at the end of
    // the path and the brace in the fragment. Each switch setting below can then be read from what
    // is left.
    const auto document = html::Document::parse(link("https://example.com/Blog/#x{"));
    const auto page = ::sitelens::url::parse("https://example.com/");
    // The default constructor has the uppercase and fragment checks enabled, as the three findings
    // show.
    URLAnalyzer all_on;
    const auto all = *all_on.analyze(document, *page);
    EXPECT_EQ(
        sorted(findings_of(all)),
        sorted({UPPERCASE, TRAILING, with("url.fragment_unsafe_char", "URL fragment contains unsafe character: {")}));
    for (const auto& w : all) EXPECT_EQ(w.severity, Severity::medium);

    // With the second and third arguments false, the uppercase and fragment findings disappear.
    // The trailing slash is still reported, so neither of these switches governs it.
    URLAnalyzer quiet(4, false, false, true);
    EXPECT_EQ(findings_of(*quiet.analyze(document, *page)), (std::vector<Finding>{TRAILING}));
}

TEST_F(URLAnalyzerTest, StructureOfOneUrl) {
    URLAnalyzer analyzer;
    // The quotes around the address are stripped for parsing only: the url field keeps the input
    // exactly as passed, while scheme, host and path come from the cleaned text. The host is
    // lowercased.
    const auto info = analyzer.analyze_url_structure("\"https://Example.com/a/b?x=1&y=2&x=3#frag\"");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url, "\"https://Example.com/a/b?x=1&y=2&x=3#frag\"");
    EXPECT_EQ(info->scheme, "https");
    EXPECT_EQ(info->host, "example.com");
    EXPECT_EQ(info->path, "/a/b");
    // The pairs are kept in a map, so a repeated name has one entry and the last value wins: x=1
    // is replaced by x=3. The same collapse explains why six parameters all named a are not too
    // many.
    EXPECT_EQ(info->query_pairs, (std::map<std::string, std::string>{{"x", "3"}, {"y", "2"}}));
    EXPECT_EQ(info->fragment, "frag");

    const auto relative = analyzer.analyze_url_structure("/a/b");
    // Called directly, a relative address is an error with a message. In analyze() such a link
    // just yields no findings, as the relative entries in the link table show.
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message(), "relative URL without a base");

    // Empty pieces between and after slashes are dropped, so the root path has no segments at all.
    // The result holds string_views, which own no text: the path must outlive them, as the
    // literals here do.
    EXPECT_EQ(URLAnalyzer::validate_path("/a//b/"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(URLAnalyzer::validate_path("/"), (std::vector<std::string_view>{}));
}

}  // namespace
}  // namespace sitelens::analyzers::url
