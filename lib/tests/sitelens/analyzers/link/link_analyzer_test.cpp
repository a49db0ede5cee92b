// Link analyzer: which elements become links, how each link is resolved and classified, the URL
// and anchor-text findings of small fixtures, and pages built to be hostile (many links, huge or
// nested anchors, URLs that do not parse).
#include "sitelens/analyzers/link/link_analyzer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"
#include "sitelens/i18n/i18n.h"

namespace sitelens::analyzers::link {
namespace {

using Finding = std::pair<std::string, std::string>;  // key, message

// The page sits in a folder, so the relative href `other` must resolve to /dir/other and not to
// /other. It is https on a www host, which lets the fixtures tell apart a changed scheme, a bare
// host and a different subdomain.
const std::string PAGE = "https://www.example.com/dir/page";

// Keeps the order in which the analyzer reported, so a test that compares the result unsorted also
// fixes that order. A warning without a key gets an empty one and still shows up in the
// comparison.
std::vector<Finding> findings_of(const std::vector<WarningOutput>& warnings) {
    std::vector<Finding> out;
    for (const auto& w : warnings) out.emplace_back(w.key.value_or(""), w.message);
    return out;
}

// Takes a copy, so it can wrap a temporary or a const table entry. It serves where several
// findings fall on one link and their order is not part of the expectation.
std::vector<Finding> sorted(std::vector<Finding> findings) {
    std::sort(findings.begin(), findings.end());
    return findings;
}

// The analyzer comes from the caller and keeps its state, so a test can read links() and
// base_url() afterwards or run a second page through the same object. `page` must be a URL that
// parses, because it is dereferenced below.
std::vector<Finding> analyze(LinkAnalyzer& analyzer, const std::string& body, const std::string& page = PAGE) {
    const auto document = html::Document::parse("<html><body>" + body + "</body></html>");
    const auto page_url = ::sitelens::url::parse(page);
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and this function
    // has one to return.
    EXPECT_TRUE(page_url);
    const auto warnings = analyzer.analyze(document, *page_url);
    // A failed analysis is turned into an empty list below, which looks just like a page without
    // findings. This check is what makes the failure visible in cases that expect nothing.
    EXPECT_TRUE(warnings);
    return warnings ? findings_of(*warnings) : std::vector<Finding>{};
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Key and message are both compared, so these constants hold the exact English wording and depend
// on the fixture having loaded that language.
const Finding INSECURE{"link.insecure_http", "Link uses insecure HTTP protocol"};
const Finding INVALID{"link.invalid_url_format", "Invalid URL format."};
const Finding EMPTY_ANCHOR{"link.empty_anchor", "Empty anchor text"};
const Finding GENERIC{"link.generic_anchor", "Generic or non-descriptive anchor text"};
const Finding URL_AS_ANCHOR{"link.url_as_anchor", "URL used as anchor text"};
const Finding INCONSISTENT{"link.inconsistent_anchor", "Inconsistent anchor text for same URL"};
const Finding EMPTY_FRAGMENT{"link.empty_fragment", "Link contains an empty fragment identifier (#)."};
const Finding TOO_LONG{"link.url_too_long", "URL exceeds recommended maximum length"};

// The key is the same for each character and the message names the one found, so a URL with three
// such characters gives three findings that differ in their last character.
Finding unsafe(const char* c) { return {"link.unsafe_character", std::string("URL contains unsafe character: ") + c}; }
Finding tracking(const char* p) {
    return {"link.tracking_parameter", std::string("URL contains tracking parameter: ") + p};
}

class LinkAnalyzerTest : public ::testing::Test {
protected:
    // ASSERT in SetUp keeps the test body from running when the language cannot be loaded;
    // otherwise each message comparison would fail for a reason unrelated to links.
    void SetUp() override { ASSERT_TRUE(i18n::I18n::init("en")); }
};

TEST_F(LinkAnalyzerTest, LinksAreResolvedAndClassified) {
    LinkAnalyzer analyzer;
    // The first five anchors give no link: an empty href, a blank one, a bare fragment and two
    // `javascript:` hrefs, one of them behind leading spaces. That check respects case, so
    // `JavaScript:void(0)` stays in the list and heads the expected links below.
    analyze(analyzer,
            "<a href=''>empty</a><a href='   '>blank</a><a href='#top'>fragment</a>"
            "<a href='javascript:void(0)'>script</a><a href='  javascript:go()'>script</a>"
            "<a href='JavaScript:void(0)'>Script link</a>"
            "<a href='other'>Relative</a>"
            "<a href='https://example.com/x'>Bare host</a>"
            "<a href='http://www.example.com/x'>Plain http</a>"
            "<a href='https://cdn.example.com/'>Other host</a>"
            "<a href='https://127.0.0.1/'>Address</a>"
            "<a href='mailto:a@example.com'>Mail</a>"
            "<a href='/files/REPORT.PDF'>Upper-case extension</a>"
            "<a href='/a.pdf?x=1'>Query after file</a>"
            "<a href='/archive.tar.gz'>Compressed archive</a>"
            "<a href='/docs.pdf/'>Folder</a>"
            "<a href='/page.html'>Page</a>"
            "<a href=' /spaced '> Hello <b>big</b> world </a>");
    // The third value marks links on the page's own site: the bare host counts as the www host,
    // but cdn.example.com does not, nor does the same host over plain http. The fourth marks files
    // by the extension of the path, ignoring case and the query, so /a.pdf?x=1 is a file while
    // /docs.pdf/ and /page.html are not. Anchor texts keep their outer spaces.
    const std::vector<LinkInfo> expected = {
        {"javascript:void(0)", "Script link", false, false},
        {"https://www.example.com/dir/other", "Relative", true, false},
        {"https://example.com/x", "Bare host", true, false},
        {"http://www.example.com/x", "Plain http", false, false},
        {"https://cdn.example.com/", "Other host", false, false},
        {"https://127.0.0.1/", "Address", false, false},
        {"mailto:a@example.com", "Mail", false, false},
        {"https://www.example.com/files/REPORT.PDF", "Upper-case extension", true, true},
        {"https://www.example.com/a.pdf?x=1", "Query after file", true, true},
        {"https://www.example.com/archive.tar.gz", "Compressed archive", true, true},
        {"https://www.example.com/docs.pdf/", "Folder", true, false},
        {"https://www.example.com/page.html", "Page", true, false},
        {"https://www.example.com/spaced", " Hello big world ", true, false},
    };
    EXPECT_EQ(analyzer.links(), expected);
    EXPECT_EQ(analyzer.base_url(), PAGE);
}

TEST_F(LinkAnalyzerTest, AddressesAndPagesWithoutDomainShareTheEmptyDomain) {
    LinkAnalyzer analyzer;
    analyze(analyzer, "<a href='https://10.0.0.1/x'>Other address</a><a href='/y'>Same</a>", "https://127.0.0.1/");
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(analyzer.links(), (std::vector<LinkInfo>{{"https://10.0.0.1/x", "Other address", true, false},
                                                       {"https://127.0.0.1/y", "Same", true, false}}));
}

TEST_F(LinkAnalyzerTest, UrlFindings) {
    const std::string long_path = "https://www.example.com/" + std::string(2048 - 24, 'a');
    ASSERT_EQ(long_path.size(), 2048u);
    struct Case {
        std::string href;
        std::vector<Finding> expected;
    };
    // The checks look at the parsed URL: `^` is reported in a query, where it survives parsing,
    // but not in a path, where it is escaped. Parameter names are decoded first, so `utm%5Fmedium`
    // is found as utm_medium. An empty fragment counts on the page's own site but not on
    // other.example, and a mailto link is not searched for tracking parameters.
    const Case cases[] = {
        {"/fine", {}},
        {long_path, {}},
        {long_path + "b", {TOO_LONG}},
        {"/a|b'c?d^e", {unsafe("'"), unsafe("|"), unsafe("^")}},
        // Characters the parser escapes are not seen.
        {"/a b&quot;c<d>^{}`", {}},
        {"/x?utm_source=a&gclid=b&q=1", {tracking("gclid"), tracking("utm_source")}},
        {"/x?utm%5Fmedium=a", {tracking("utm_medium")}},
        {"http://www.example.com/", {INSECURE}},
        {"http://exa mple.com/", {INVALID}},
        {"https://[::1/", {INVALID}},
        {"/x#", {EMPTY_FRAGMENT}},
        {"https://other.example/x#", {}},
        {"/x#top", {}},
        {"mailto:someone@example.com?utm_source=x", {}},
        {"tel:+1-555-0100", {}},
    };
    // A new analyzer per case keeps links and base URL from carrying over. The anchor text is one
    // that gives no finding itself, so what is reported comes from the URL. The href stands in
    // double quotes, which is why the table writes a double quote as &quot; and can use a single
    // quote directly.
    for (const auto& c : cases) {
        LinkAnalyzer analyzer;
        EXPECT_EQ(sorted(analyze(analyzer, "<a href=\"" + c.href + "\">Descriptive text</a>")), sorted(c.expected))
            << c.href;
    }
}

TEST_F(LinkAnalyzerTest, AnchorTextFindings) {
    // An image's alt text does not count as anchor text. Generic phrases are matched against the
    // whole text after trimming and without regard to case, so `Click HERE` is reported and `click
    // here now` is not.
    const std::pair<std::string, std::vector<Finding>> cases[] = {
        {"Descriptive text", {}},
        {"", {EMPTY_ANCHOR}},
        {" \n ", {EMPTY_ANCHOR}},
        {"<img src='x.png' alt='picture'>", {EMPTY_ANCHOR}},
        {"Click HERE", {GENERIC}},
        {"  read more ", {GENERIC}},
        {"Learn More", {GENERIC}},
        {"more info", {GENERIC}},
        {"click here now", {}},
        {"https://www.example.com/", {URL_AS_ANCHOR}},
        {"www.example.com", {URL_AS_ANCHOR}},
        {" http://x", {}},  // the untrimmed text must start with it
    };
    for (const auto& [anchor, expected] : cases) {
        LinkAnalyzer analyzer;
        EXPECT_EQ(analyze(analyzer, "<a href='/x'>" + anchor + "</a>"), expected) << anchor;
    }
}

// Four links lead to /home, one of them through an absolute URL, which shows that resolved URLs
// are compared and not hrefs. The repeated `Home` adds no finding, the differing texts give two,
// and /about has a single text and gives none.
TEST_F(LinkAnalyzerTest, InconsistentAnchorTextsPerUrl) {
    LinkAnalyzer analyzer;
    const auto found = analyze(analyzer,
                               "<a href='/home'>Home</a><a href='/home'>Home</a><a href='/home'>home</a>"
                               "<a href='https://www.example.com/home'> Home </a><a href='/about'>About</a>");
    EXPECT_EQ(found, (std::vector<Finding>{INCONSISTENT, INCONSISTENT}));

    // The texts seen are forgotten at the start of the next analysis.
    EXPECT_EQ(analyze(analyzer, "<a href='/home'>Start</a>", "https://other.example/"), (std::vector<Finding>{}));
    // The first page's URL stays the base.
    EXPECT_EQ(analyzer.links(), (std::vector<LinkInfo>{{"https://www.example.com/home", "Start", true, false}}));
    EXPECT_EQ(analyzer.base_url(), PAGE);
}

TEST_F(LinkAnalyzerTest, ClickHandlerTargetsBecomeLinks) {
    LinkAnalyzer analyzer;
    // Handlers are searched as text and not run, so both branches of the `if` give a link, and
    // both carry the element's text `AB`. Names match in any case, spaces around the argument are
    // allowed, and &quot; has become a plain quote by the time the handler is read. The targets
    // `#` and blank are dropped just like such hrefs.
    const auto found = analyze(analyzer,
                               "<a href='/first'>First</a>"
                               "<div onclick=\"location.replace('/next')\">Next <b>page</b></div>"
                               "<button onclick=\"window.location.href='#'\">Top</button>"
                               "<span onclick=\"if (a) { Window.Location = '/a'; } else { document.location.assign( "
                               "&quot;/b&quot; ); }\">AB</span>"
                               "<p onclick=\"location.href = '  '\">Blank</p>"
                               "<p onclick=\"alert('hi')\">None</p>");
    EXPECT_EQ(analyzer.links(), (std::vector<LinkInfo>{
                                    {"https://www.example.com/first", "First", true, false},
                                    {"https://www.example.com/next", "Next page", true, false},
                                    {"https://www.example.com/a", "AB", true, false},
                                    {"https://www.example.com/b", "AB", true, false},
                                }));
    EXPECT_EQ(found, (std::vector<Finding>{}));
}

TEST_F(LinkAnalyzerTest, WithoutAUsableBaseLinksStayUnresolved) {
    LinkAnalyzer analyzer;
    const auto info = analyzer.create_link_info("/relative", "text");
    EXPECT_EQ(info, (LinkInfo{"/relative", "text", false, false}));
    std::vector<WarningOutput> warnings;
    analyzer.analyze_link_structure(info, warnings);
    EXPECT_EQ(findings_of(warnings), (std::vector<Finding>{INVALID}));

    const auto absolute = analyzer.create_link_info("HTTPS://Example.COM/file.ZIP", "text");
    EXPECT_EQ(absolute, (LinkInfo{"HTTPS://Example.COM/file.ZIP", "text", false, true}));
}

TEST_F(LinkAnalyzerTest, HostilePagesEndWithBoundedResults) {
    // 100,000 links.
    std::string many;
    // Number in both href and text keeps the URLs distinct, so no inconsistent-text finding can
    // arise. Checking the last link afterwards shows that the list was not cut short.
    for (int i = 0; i < 100'000; ++i)
        many += "<a href='/p" + std::to_string(i) + "'>Page " + std::to_string(i) + "</a>";
    // The same analyzer serves the rest of this test. The link count after each later page covers
    // that page alone, so it also shows that the list is replaced and not appended to.
    LinkAnalyzer analyzer;
    EXPECT_EQ(analyze(analyzer, many), (std::vector<Finding>{}));
    ASSERT_EQ(analyzer.links().size(), 100'000u);
    EXPECT_EQ(analyzer.links().back().url, "https://www.example.com/p99999");

    // A megabyte-long anchor text keeps its first 64 KiB, and is judged whole.
    const std::string huge(3 << 20, 'x');
    // The text begins with 65,536 spaces, exactly the part that is kept. Judged by the kept part
    // it would be reported as empty; the absence of a finding shows that the letters after the cut
    // were taken into account.
    EXPECT_EQ(analyze(analyzer, "<a href='/big'>" + std::string(64 << 10, ' ') + huge + "</a>"),
              (std::vector<Finding>{}));
    ASSERT_EQ(analyzer.links().size(), 1u);
    EXPECT_EQ(analyzer.links()[0].anchor_text, std::string(64 << 10, ' '));

    // Nested click targets each hold their subtree's text, cut at 64 KiB. (The tree stops at 512
    // levels, the divs past it sit side by side at the deepest level, empty but for the last.)
    constexpr std::size_t depth = 2'000;
    const std::string text(128 << 10, 'y');
    analyze(analyzer, repeat("<div onclick=\"location='/n'\">", depth) + text);
    ASSERT_EQ(analyzer.links().size(), depth);
    std::size_t cut = 0;
    // Links with text must hold exactly 64 KiB, so the page's total budget has to cover more than
    // 500 such copies, over 31 MiB. The divs without text are skipped, as they do not contain it.
    for (const auto& link : analyzer.links()) {
        if (link.anchor_text.empty()) continue;
        ASSERT_EQ(link.anchor_text, text.substr(0, 64 << 10));
        ++cut;
    }
    // The bound lies a little under the 512 levels because some of them, such as html and body,
    // hold no click target.
    EXPECT_GT(cut, 500u);

    // A handler naming many targets copies its element's text for each; past the page's budget
    // the texts are cut to nothing.
    std::string handler;
    for (int i = 0; i < 600; ++i) handler += "location='/t" + std::to_string(i) + "';";
    analyze(analyzer, "<div onclick=\"" + handler + "\">" + text + "</div>");
    ASSERT_EQ(analyzer.links().size(), 600u);
    std::size_t total = 0;
    for (const auto& link : analyzer.links()) total += link.anchor_text.size();
    // 600 copies of 64 KiB would be 37.5 MiB. The sum stops exactly at the budget, which is spent
    // in link order: the first link keeps its full 64 KiB and the last gets nothing.
    EXPECT_EQ(total, LinkAnalyzer::MAX_ANCHOR_TEXT_BYTES);
    EXPECT_EQ(analyzer.links().front().anchor_text, text.substr(0, 64 << 10));
    EXPECT_EQ(analyzer.links().back().anchor_text, "");

    // Anchors nested through table cells, which the parser allows.
    analyze(analyzer, repeat("<a href='/t'>t<table><tr><td>", 5'000));
    ASSERT_EQ(analyzer.links().size(), 5'000u);
    EXPECT_EQ(analyzer.links().front().anchor_text, std::string(5'000, 't'));
    EXPECT_EQ(analyzer.links().back().anchor_text, "t");

    // Hrefs that do not parse stay in the list, unclassified.
    const auto broken = analyze(analyzer, "<a href='https://exa%20mple.com/'>One</a><a href='http://[x]/'>Two</a>");
    EXPECT_EQ(broken, (std::vector<Finding>{INVALID, INVALID}));
    EXPECT_EQ(analyzer.links(), (std::vector<LinkInfo>{{"https://exa%20mple.com/", "One", false, false},
                                                       {"http://[x]/", "Two", false, false}}));
}

}  // namespace
}  // namespace sitelens::analyzers::link
