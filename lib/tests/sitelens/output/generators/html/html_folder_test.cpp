// The HTML report folder from stored sessions: what the summary lists and counts, what a page
// report shows, hostile stored text, file names, and failures that leave no summary behind.
#include "sitelens/output/generators/html/html_folder.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../report_fixture.h"
#include "sitelens/output/generators/html/page_report.h"
#include "sitelens/templates/template_registry.h"

namespace sitelens::output::generators::html {
namespace {

namespace fs = std::filesystem;
using output::testing::add_golden_session;
using output::testing::GOLDEN_SESSION;
using output::testing::read_file;
using output::testing::ReportFixture;
using output::testing::StoredPage;

constexpr const char* SESSION = "690b9b80-aaaaaa";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, as each search resumes after the last match. The part must
// not be empty: an empty one would be found at the same place again and the loop would not end.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Both arguments are pasted in as raw JSON. A title therefore needs its own quotes or the bare
// word null, and extra has to begin with a comma because it follows the last member. The context
// test below counts on the score of 0.0 and on the single n-gram.
std::string record(const std::string& title_json, const std::string& extra = "") {
    return R"({"title":)" + title_json + R"(,"total_word_count":12,"internal_links":[],"external_links":[],)"
           R"("images":[],"scripts":[],"stylesheets":[],"web_vitals_score":0.0,"ngrams_1":{"shop":2})" + extra + "}";
}

// Runs the whole generator on the shared golden session and reads back the summary and one page,
// so a change to that session's pages or findings also changes the numbers here.
TEST(HtmlFolder, SummaryCountsListsAndLinksThePagesOfTheSite) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string out = fixture.file("report");
    ASSERT_TRUE(generate_html_folder(fixture.pages(GOLDEN_SESSION), out, "shop.test", std::nullopt));
    const std::string index = read_file(out + "/index.html");
    EXPECT_TRUE(contains(index, R"(id="total-pages">3<)"));
    EXPECT_TRUE(contains(index, R"(id="total-issues">4<)"));
    // Four issues over three pages are 1.333..., shown with two decimals. A whole average keeps
    // one decimal, as the 1.0 in the site filter test shows.
    EXPECT_TRUE(contains(index, R"(id="avg-issues">1.33<)"));
    // Most issues first; equal counts keep the store's order.
    const auto home = index.find(R"(<a href="pages/https___shop_test_.html">https://shop.test/</a><span class="badge">3 issues)");
    const auto blocked = index.find(R"(<a href="pages/https___shop_test_private_.html">https://shop.test/private/</a><span class="badge">1 issues)");
    ASSERT_NE(home, std::string::npos);
    ASSERT_NE(blocked, std::string::npos);
    EXPECT_LT(home, blocked);
    // By depth: the root and /old have three "/", /private/ four.
    const auto all = index.find("All Pages by Path Depth");
    // The search starts at the heading, since the same URLs are also linked in the issue list
    // above it. The closing </a></li> fits this list alone, because a link in the other list is
    // followed by a badge.
    const auto root_line = index.find(">https://shop.test/</a></li>", all);
    const auto old_line = index.find(">https://shop.test/old</a></li>", all);
    const auto private_line = index.find(">https://shop.test/private/</a></li>", all);
    // The root and /old tie on depth, so this line fixes the order within a tie, while the next
    // one fixes the order between depths.
    EXPECT_LT(root_line, old_line);
    EXPECT_LT(old_line, private_line);
    EXPECT_TRUE(contains(index, "<td>shop</td>"));
    for (const char* name : {"https___shop_test_", "https___shop_test_private_", "https___shop_test_old"})
        EXPECT_TRUE(fs::exists(out + "/pages/" + name + ".html")) << name;

    const std::string page = read_file(out + "/pages/https___shop_test_.html");
    EXPECT_TRUE(contains(page, "<title>SEO Analysis - https://shop.test/</title>"));
    EXPECT_TRUE(contains(page, "SEO Analysis for Shop"));
    // Page files sit one folder below the summary, so the link back has to climb out of pages/
    // first.
    EXPECT_TRUE(contains(page, R"(<a class="back" href="../index.html">Back to Summary</a>)"));
    EXPECT_TRUE(contains(page, "Title is too short"));
    // Findings are grouped by severity; a help link is a link that opens nothing of ours.
    EXPECT_LT(page.find("severity-high"), page.find("severity-low"));
    EXPECT_TRUE(contains(page, R"(<a href="https://help.example/thin" target="_blank" rel="noopener noreferrer" aria-label="Learn more about this warning">Learn More</a>)"));
    EXPECT_TRUE(contains(page, R"(<div class="value">250</div>)"));
    EXPECT_TRUE(contains(page, "87.5"));
}

// Stored text comes from crawled sites, so it may hold markup, template syntax or script links.
// The title has to come out as visible text, and the links and the image must not carry a script
// or data scheme into an attribute.
TEST(HtmlFolder, HostileStoredTextStaysText) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    const std::string hostile = R"(</script><script>alert(1)</script>{{ x }}{% if %}{json_data}]]>)";
    // The raw strings use the delimiter J because the JSON itself contains a parenthesis followed
    // by a quote, as in alert(1)", which would end a plain raw string too early.
    fixture.add_page(SESSION, {"https://shop.test/",
                               "2025-01-01T00:00:01Z",
                               {{"complete_analysis",
                                 R"J({"title":"</script><script>alert(1)</script>{{ x }}{% if %}{json_data}]]>",)J"
                                 R"J("internal_links":["javascript:alert(1)","data:text/html,<b>x</b>","https://shop.test/a?q=\"x\""],)J"
                                 R"J("og_title":"OG","og_image":"javascript:alert(2)"})J"},
                                {"warnings", R"({"odd":true})"},
                                {"warnings", R"(["a finding that is only text", 7])"}}});
    const std::string out = fixture.file("report");
    ASSERT_TRUE(generate_html_folder(fixture.pages(SESSION), out, "shop.test", std::nullopt));
    const std::string page = read_file(out + "/pages/https___shop_test_.html");
    // This looks at the whole page and not just at the title, so a bare script tag added to the
    // page template would fail here too.
    EXPECT_FALSE(contains(page, "<script>"));
    // Angle brackets become entities while the braces stay as they are. That the braces survive
    // shows that a stored value is not run through the template engine a second time.
    EXPECT_TRUE(contains(page, "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;{{ x }}{% if %}{json_data}]]&gt;"));
    EXPECT_FALSE(contains(page, R"(href="javascript:)"));
    EXPECT_FALSE(contains(page, R"(href="data:)"));
    EXPECT_FALSE(contains(page, R"(src="javascript:)"));
    // A link with a refused scheme is not dropped: it stays in the list as plain text, so the
    // reader still sees what the page links to.
    EXPECT_TRUE(contains(page, "<li>javascript:alert(1)</li>"));
    // The quotes inside the URL must become &quot;, or the first one would close the href
    // attribute and the rest would be read as new attributes.
    EXPECT_TRUE(contains(page, R"(<a href="https://shop.test/a?q=&quot;x&quot;" target="_blank" rel="noopener noreferrer">)"));
    // Equal counts hold the page to one rule: a link that opens a new tab also carries the rel
    // value. A new link in the template with just one of the two makes the counts differ.
    EXPECT_EQ(count_of(page, R"(target="_blank")"), count_of(page, R"(rel="noopener noreferrer")"));
    // The stored og_image has a script scheme, so the preview shows its placeholder instead of an
    // img tag with that source.
    EXPECT_TRUE(contains(page, "No image available"));
    // Findings of odd shapes are shown as they are rather than failing the report.
    EXPECT_TRUE(contains(page, "a finding that is only text"));
}

// Two ways to lack a title must look the same: a record whose title is null, and a page that has
// no analyzer output at all.
TEST(HtmlFolder, APageWithoutATitleIsHeadedNoTitle) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    fixture.add_page(SESSION, {"https://shop.test/", "2025-01-01T00:00:01Z", {{"complete_analysis", record("null")}}});
    fixture.add_page(SESSION, {"https://shop.test/bare", "2025-01-01T00:00:02Z", {}});
    const std::string out = fixture.file("report");
    ASSERT_TRUE(generate_html_folder(fixture.pages(SESSION), out, "shop.test", std::nullopt));
    for (const char* name : {"https___shop_test_", "https___shop_test_bare"}) {
        SCOPED_TRACE(name);
        const std::string page = read_file(out + "/pages/" + name + ".html");
        EXPECT_TRUE(contains(page, "<h1>SEO Analysis for No Title</h1>"));
        // The search preview has its own copy of the title, so the fallback has to reach it as
        // well as the heading.
        EXPECT_TRUE(contains(page, R"(<div class="serp-title">No Title</div>)"));
        EXPECT_FALSE(contains(page, "N/A</h1>"));
    }
}

// The session holds two pages of the site and one foreign page. The base carries a port and one
// page has a www prefix, and neither may keep a page of the site out of the list.
TEST(HtmlFolder, SiteFilterIgnoresThePortAndAveragesOverTheListedPages) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "http://shop.test:8080/");
    const std::string two_findings =
        R"([{"message":"a","key":null,"link":null,"severity":"low"},{"message":"b","key":null,"link":null,"severity":"low"}])";
    fixture.add_page(SESSION, {"http://shop.test:8080/", "2025-01-01T00:00:01Z", {{"warnings", two_findings}}});
    fixture.add_page(SESSION, {"http://www.shop.test:8080/x", "2025-01-01T00:00:02Z", {}});
    // The foreign page carries the same two findings as the home page, so if it slipped through
    // the filter the issue total would read 4 instead of 2.
    fixture.add_page(SESSION, {"http://notshop.test/", "2025-01-01T00:00:03Z", {{"warnings", two_findings}}});
    const std::string out = fixture.file("report");
    ASSERT_TRUE(generate_html_folder(fixture.pages(SESSION), out, "shop.test:8080", std::nullopt));
    const std::string index = read_file(out + "/index.html");
    // The page total covers the whole session, foreign page included, while issues and average
    // cover the listed pages: 2 issues over 2 pages give 1.0, where dividing by all 3 would give
    // 0.67.
    EXPECT_TRUE(contains(index, R"(id="total-pages">3<)"));
    EXPECT_TRUE(contains(index, R"(id="total-issues">2<)"));
    EXPECT_TRUE(contains(index, R"(id="avg-issues">1.0<)"));
    EXPECT_TRUE(contains(index, ">http://shop.test:8080/</a>"));
    EXPECT_FALSE(contains(index, ">http://notshop.test/</a>"));
    // The filter decides what the summary lists, not what is written: the foreign page still gets
    // its own file.
    EXPECT_TRUE(fs::exists(out + "/pages/http___notshop_test_.html"));

    // The cases pin down host matching. A leading www on the base is ignored, subdomains pass, and
    // the match must start at a dot, so myshop.test fails although it ends in shop.test. Ports do
    // not matter, a URL without a web host fails, and without a base everything passes.
    const std::vector<std::tuple<std::string, std::optional<std::string>, bool>> cases = {
        {"https://shop.test/", "www.shop.test", true},
        {"https://a.b.shop.test/", "shop.test", true},
        {"https://myshop.test/", "shop.test", false},
        {"https://shop.test.evil/", "shop.test", false},
        {"https://shop.test:9000/", "shop.test:8080", true},
        {"not a url", "shop.test", false},
        {"mailto:someone@shop.test", "shop.test", false},
        {"https://anything/", std::nullopt, true},
    };
    for (const auto& [url, base, passes] : cases) EXPECT_EQ(passes_site_filter(url, base), passes) << url;
}

// Different URLs can map to the same file name, and a long URL can give a name the file system
// refuses. Either would lose a page or fail the report.
TEST(HtmlFolder, PageFileNamesAreUniqueAndFitTheSystemLimit) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    std::string long_url = "https://shop.test/";
    for (int i = 0; i < 100; ++i) long_url += "éà";  // 300 characters of two bytes each, after the host
    fixture.add_page(SESSION, {"https://shop.test/a?b", "2025-01-01T00:00:01Z", {}});
    fixture.add_page(SESSION, {"https://shop.test/a_b", "2025-01-01T00:00:02Z", {}});
    fixture.add_page(SESSION, {long_url, "2025-01-01T00:00:03Z", {}});
    const std::string out = fixture.file("report");
    ASSERT_TRUE(generate_html_folder(fixture.pages(SESSION), out, "shop.test", std::nullopt));
    const std::string index = read_file(out + "/index.html");
    // Both "?" and "_" come out as "_", so a?b and a_b ask for the same name. The page stored
    // first keeps it and the next one gets the suffix _2, and the summary link has to follow.
    EXPECT_TRUE(contains(index, R"(<a href="pages/https___shop_test_a_b.html">https://shop.test/a?b</a>)"));
    EXPECT_TRUE(contains(index, R"(<a href="pages/https___shop_test_a_b_2.html">https://shop.test/a_b</a>)"));
    // Reading the second file back shows that the suffix belongs to the right page and that
    // neither page overwrote the other.
    EXPECT_TRUE(contains(read_file(out + "/pages/https___shop_test_a_b_2.html"), "https://shop.test/a_b"));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(out + "/pages")) {
        ++files;
        // Common file systems allow 255 bytes for a name, and size() counts bytes. The long URL
        // alone has 418 in UTF-8: 18 for the host part and 400 from the loop. The .html ending has
        // to fit in the limit too.
        EXPECT_LE(entry.path().filename().string().size(), 255u);
    }
    EXPECT_EQ(files, 3u);
}

// Three failures at different stages: making the folder, rendering a page, and parsing the
// templates. Each must return an error, and the later two also check what is left on disk.
TEST(HtmlFolder, FailuresLeaveNoSummary) {
    ReportFixture fixture;
    add_golden_session(fixture);
    // A folder that cannot be made: its parent is a file.
    std::ofstream(fixture.file("plain")) << "x";
    const auto blocked = generate_html_folder(fixture.pages(GOLDEN_SESSION), fixture.file("plain") + "/report",
                                              std::nullopt, std::nullopt);
    ASSERT_FALSE(blocked);
    // This is the system's own message for a path that runs through a plain file, passed on
    // without added text.
    EXPECT_EQ(blocked.error().display(), "Not a directory");

    // An override page template that prints a variable no page has: the render error names it,
    // and no summary claims success.
    const fs::path templates = fixture.folder() / "templates";
    fs::create_directories(templates);
    std::ofstream(templates / "page.html") << "<p>{{ url }}</p>\n<p>{{ sitename_typo }}</p>";
    const std::string out = fixture.file("report");
    const auto failed = generate_html_folder(fixture.pages(GOLDEN_SESSION), out, "shop.test", templates);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "could not render template page.html: line 2: cannot print 'sitename_typo': it is undefined");
    EXPECT_FALSE(fs::exists(out + "/index.html"));

    // An override that does not parse stops the report before any folder is made.
    std::ofstream(templates / "index_file.html") << "{% for p in sorted_pages %}";
    // A new output path is needed here, because the failed run above may already have made folders
    // under the first one.
    const std::string untouched = fixture.file("untouched");
    // The faulty page.html from the step above is still in place. Getting the parse error of the
    // index template instead shows that templates are parsed before any page is rendered.
    const auto refused = generate_html_folder(fixture.pages(GOLDEN_SESSION), untouched, "shop.test", templates);
    ASSERT_FALSE(refused);
    // A search with rfind from position 0 that returns 0 is a test for a prefix. It fixes the
    // message and the path but leaves the parser's details after them open.
    EXPECT_EQ(refused.error().display().rfind("Could not parse HTML template " + (templates / "index_file.html").string(), 0), 0u);
    EXPECT_FALSE(fs::exists(untouched));
}

// Calls page_context directly, without a database or files. Templates test whether a variable is
// there, so the difference between a missing key, a false value and a zero matters.
TEST(PageReport, ContextFollowsThePresenceRules) {
    storage::PageData page;
    page.url = "https://shop.test/p";
    page.crawl_timestamp = "2025-01-01T00:00:01Z";
    auto context_of = [&](const std::vector<storage::AnalyzerOutput>& outputs) {
        return page_context(page, outputs, parse_page_records(outputs));
    };
    auto output = [](const char* name, std::string text) {
        return storage::AnalyzerOutput::from_text(1, name, std::move(text));
    };
    // No outputs: only the always-present variables.
    const auto bare = context_of({});
    // The map is a reference into bare, which therefore has to outlive it. The same goes for full
    // and m below.
    const auto& map = bare.as_map();
    EXPECT_EQ(map.find("title")->as_text(), "No Title");
    EXPECT_EQ(map.find("total_word_count")->as_int(), 0);
    EXPECT_TRUE(map.find("internal_links")->as_list().empty());
    // A null pointer means that the key is missing altogether, which is stricter than a key that
    // holds false or an empty list.
    for (const char* absent : {"description", "has_social_media", "web_vitals_score", "warnings", "keyword_analysis",
                               "field_vitals", "has_accessibility_analysis", "has_openai_analysis"})
        EXPECT_EQ(map.find(absent), nullptr) << absent;

    // A null title reads "No Title"; a null social key alone does not show the previews; a score
    // of 0 is present; warnings from two outputs are joined; non-JSON outputs are skipped.
    const auto full = context_of(
        {output("complete_analysis", record("null", R"(,"og_title":null,"openai_analysis":{"recommendations":["r"],"raw_response":"x"})")),
         output("complete_analysis", R"({"title":"second"})"),
         output("field_vitals", R"({"key":"k","scope":"Origin","form_factor":"All","cls":0.05,"period_first":"2025-01-01","period_last":"2025-01-28"})"),
         output("warnings", R"([{"message":"a","severity":"low"},{"message":"b","severity":"critical"}])"),
         output("warnings", R"([{"message":"c","severity":"medium"}])"), output("warnings", "not json")});
    const auto& m = full.as_map();
    // The first record's title is null and the second record has one, yet the result is the
    // fallback: a null title does not send the search on to later records.
    EXPECT_EQ(m.find("title")->as_text(), "No Title");
    // Here the key exists and is false, unlike in the bare context, where it is missing: a record
    // was found, but its only social key is null.
    EXPECT_FALSE(m.find("has_social_media")->as_bool());
    EXPECT_EQ(m.find("web_vitals_score")->as_float(), 0.0);
    EXPECT_EQ(m.find("warnings")->as_list().size(), 3u);
    // Groups run from the most severe down. The stored order is low, critical, medium, so a front
    // of critical cannot come from keeping that order.
    EXPECT_EQ(m.find("warning_groups")->as_list().front().as_map().find("severity")->as_text(), "critical");
    EXPECT_EQ(m.find("keyword_analysis")->as_list().size(), 1u);
    EXPECT_TRUE(m.find("has_openai_analysis")->as_bool());
    const auto& field = m.find("field_vitals")->as_map();
    // The stored scope "Origin" is turned into the word shown to readers.
    EXPECT_EQ(field.find("scope")->as_text(), "site");
    // The stored record has cls and no other metric, so one row results. Its 0.05 is padded to
    // three decimals, and the verdict is a pass although the other metrics are missing.
    EXPECT_EQ(field.find("metrics")->as_list().size(), 1u);
    EXPECT_EQ(field.find("metrics")->as_list()[0].as_map().find("value")->as_text(), "0.050");
    EXPECT_TRUE(field.find("passes")->as_bool());
}

}  // namespace
}  // namespace sitelens::output::generators::html
