/*
 * Checks the CSV reports from the field rules up to whole files. The first tests call the
 * escaping, formula guard and metric extraction functions directly. The later ones store a session
 * with pages and analyzer outputs in a ReportFixture, pass the fixture's pages to a generator and
 * compare the written file with literal text. The two page reports share the pages built by
 * add_csv_session, so a change there alters the expected rows of several tests. The broken links
 * tests store their own pages, because a row there depends on matching a link with the status of
 * another stored page.
 */
#include "sitelens/output/generators/csv.h"

#include <gtest/gtest.h>

#include "../report_fixture.h"

namespace sitelens::output::generators::csv {
namespace {

using testing::read_file;
using testing::ReportFixture;
using testing::StoredPage;

// One id can serve the whole file because each test that uses it builds its own ReportFixture.
constexpr const char* SESSION = "690b9b80-4d98cf";

TEST(EscapeCsv, QuotesOnlyOnCommaQuoteOrLineFeed) {
    // A quote inside a field is doubled and the whole field is then wrapped in quotes. A carriage
    // return alone does not cause quoting, and formula text passes unchanged because guarding is a
    // separate step.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"Say \"hi\", twice", "\"Say \"\"hi\"\", twice\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "carriage\rreturn"},
        {"", ""},
        {"=SUM(A1)", "=SUM(A1)"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(escape_csv(text), expected) << text;
}

TEST(EscapeCsv, FormulaGuardPrefixesOnlyFormulaStarts) {
    // Only the first character decides: =, +, -, @, tab or carriage return. An equals sign further
    // in, as in "a=b", is left alone, and text that already starts with an apostrophe gets no
    // second one.
    const std::pair<std::string, std::string> cases[] = {
        {"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"},   {"-2", "'-2"},       {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},           {"\rx", "'\rx"}, {"a=b", "a=b"},       {"", ""},
        {"'quoted", "'quoted"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(guard_formula(text), expected) << text;
}

storage::AnalyzerOutput output(std::string name, std::string data) {
    storage::AnalyzerOutput row;
    row.analyzer_name = std::move(name);
    row.output_data = std::move(data);
    return row;
}

TEST(ExtractMetrics, ReadsTheStoredRecordsByName) {
    // The outputs overlap on purpose to show precedence. The null description falls through to the
    // metadata output, while the title and the word count of 250 in complete_analysis win over
    // "ignored" and 999. An "images" value that is not a list counts as 0, and the output that is
    // not JSON does not disturb the others.
    const auto metrics = extract_metrics({
        output("complete_analysis",
               R"({"title":"T","description":null,"total_word_count":250,"web_vitals_score":72.5,)"
               R"("headings":{"h1":["a","b"]},"internal_links":["x","y","z"],"external_links":[],)"
               R"("images":"not a list","warnings":[1,2,3,4]})"),
        output("content", R"({"word_count":999})"),
        output("metadata", R"({"title":"ignored","description":"from metadata"})"),
        output("warnings", "[1,2,3]"),
        output("zz", "not json"),
    });
    PageMetrics expected;
    expected.title = "T";
    expected.description = "from metadata";
    expected.word_count = 250;
    expected.h1_count = 2;
    expected.internal_links = 3;
    expected.external_links = 0;
    expected.images = 0;
    expected.web_vitals = 72.5;
    // The separate warnings output, with three entries, takes precedence over the four in the
    // record's own list.
    expected.warnings = 3;
    EXPECT_EQ(metrics, expected);

    // Without a "warnings" output the record's own list counts; a word count of -1 or 1.5 does not.
    const auto own = extract_metrics({output("complete_analysis", R"({"warnings":[1,2,3,4],"total_word_count":-1})"),
                                      output("content", R"({"word_count":1.5})")});
    EXPECT_EQ(own.warnings, 4u);
    EXPECT_EQ(own.word_count, 0u);
    // A missing score stays unset instead of becoming 0, which is why the reports below show an
    // empty Web Vitals cell beside zero counts.
    EXPECT_FALSE(own.web_vitals);
}

// Pages that show each field rule of the two page reports.
void add_csv_session(ReportFixture& fixture) {
    fixture.add_session(SESSION, "https://shop.test/");
    // This page fills nearly every column. Its title needs quoting, its description holds a bare
    // carriage return that does not, and its two warning lists differ in length (4 and 3) so that
    // the report shows which one was counted.
    fixture.add_page(SESSION, {"https://shop.test/",
                               "2025-01-01T00:00:01Z",
                               {{"complete_analysis",
                                 R"({"title":"Say \"hi\", twice","description":"Tab\rCR","total_word_count":12,)"
                                 R"("web_vitals_score":100,"headings":{"h1":["Shop"]},"internal_links":["a"],)"
                                 R"("external_links":["b","c"],"images":[],"warnings":[1,2,3,4]})"},
                                {"warnings", "[1,2,3]"}}});
    // A redirect whose warnings exist only inside complete_analysis, so the metrics report counts
    // 4 and the flat report 0. The raw string needs the j delimiter because the title contains a
    // parenthesis followed by a quote, which would end a plain raw string early.
    fixture.add_page(SESSION, {"https://shop.test/old",
                               "2025-01-01T00:00:02Z",
                               {{"complete_analysis", R"j({"title":"=HYPERLINK(\"x\")","warnings":[1,2,3,4]})j"}},
                               301,
                               "https://shop.test/new"});
    // Unparsable JSON together with a status of -1: the page must still get a row, with empty text
    // cells and zero counts.
    fixture.add_page(SESSION, {"https://shop.test/broken", "2025-01-01T00:00:03Z", {{"complete_analysis", "{oops"}}, -1});
}

TEST(CsvReport, MetricsRows) {
    ReportFixture fixture;
    add_csv_session(fixture);
    const std::string path = fixture.file("report.csv");
    // The last argument picks the layout: false writes the full metrics columns, true the short
    // flat ones.
    ASSERT_TRUE(generate_csv(fixture.pages(SESSION), path, false));
    EXPECT_EQ(read_file(path),
              "URL,Status Code,Redirect To,Crawl Timestamp,Title,Description,Word Count,H1 Count,Internal Links,"
              "External Links,Images,Web Vitals,Warnings\n"
              "https://shop.test/,200,,2025-01-01T00:00:01Z,\"Say \"\"hi\"\", twice\",Tab\rCR,12,1,1,2,0,100,3\n"
              "https://shop.test/old,301,https://shop.test/new,2025-01-01T00:00:02Z,\"=HYPERLINK(\"\"x\"\")\",,0,0,0,0,"
              "0,,4\n"
              "https://shop.test/broken,-1,,2025-01-01T00:00:03Z,,,0,0,0,0,0,,0\n");
}

TEST(CsvReport, FlatRowsCountOnlyStoredWarningLists) {
    ReportFixture fixture;
    add_csv_session(fixture);
    const std::string path = fixture.file("report_flat.csv");
    ASSERT_TRUE(generate_csv(fixture.pages(SESSION), path, true));
    // The second page shows 0 here although the metrics report gives it 4, because this layout
    // counts only a separate warnings output and ignores the list inside complete_analysis.
    EXPECT_EQ(read_file(path),
              "URL,Status Code,Redirect To,Crawl Timestamp,Warnings Count\n"
              "https://shop.test/,200,,2025-01-01T00:00:01Z,3\n"
              "https://shop.test/old,301,https://shop.test/new,2025-01-01T00:00:02Z,0\n"
              "https://shop.test/broken,-1,,2025-01-01T00:00:03Z,0\n");
}

// Stored text the reader refuses (a lone surrogate escape, a byte-order mark, trailing text)
// contributes nothing; control characters and quotes pass through the field rule unchanged.
TEST(CsvReport, UnreadableOrOddStoredTextNeverFailsARow) {
    // In the first three cases the whole record is dropped, so even the valid warnings list beside
    // the lone surrogate counts as 0. In the last two the record is read, but 1e3 is not accepted
    // as a word count, and the score 1e-7 is written out in plain decimals without an exponent.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"title":"\ud800 lone","warnings":[1]})", ",,,0,0,0,0,0,,0\n"},
        {"\xEF\xBB\xBF{\"title\":\"bom\"}", ",,,0,0,0,0,0,,0\n"},
        {R"({"title":"a"} x)", ",,,0,0,0,0,0,,0\n"},
        {R"({"title":"bell\u0007 tab\t","total_word_count":1e3})", ",bell\x07 tab\t,,0,0,0,0,0,,0\n"},
        {R"({"title":"x","web_vitals_score":1e-7})", ",x,,0,0,0,0,0,0.0000001,0\n"},
    };
    for (const auto& [stored, tail] : cases) {
        // A new fixture for each case leaves one data row in the file, so the check on the end of
        // the file looks at exactly that row.
        ReportFixture fixture;
        fixture.add_session(SESSION, "https://shop.test/");
        fixture.add_page(SESSION, {"https://shop.test/", "2025-01-01T00:00:01Z", {{"complete_analysis", stored}}});
        const std::string path = fixture.file("odd.csv");
        ASSERT_TRUE(generate_csv(fixture.pages(SESSION), path, false)) << stored;
        EXPECT_TRUE(read_file(path).ends_with("https://shop.test/,200,,2025-01-01T00:00:01Z" + tail)) << read_file(path);
    }
}

TEST(CsvReport, FormulaGuardIsOptIn) {
    ReportFixture fixture;
    add_csv_session(fixture);
    const std::string path = fixture.file("guarded.csv");
    ASSERT_TRUE(generate_csv(fixture.pages(SESSION), path, false, CsvOptions{.guard_formulas = true}));
    const std::string text = read_file(path);
    // The guard runs before the escaping, so the apostrophe lands inside the surrounding quotes,
    // directly before the equals sign.
    EXPECT_NE(text.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << text;
    // Numbers are never prefixed, even negative ones.
    EXPECT_NE(text.find("https://shop.test/broken,-1,"), std::string::npos) << text;
}

// Wraps a JSON array in the record shape from which the broken links report reads its links. The
// text is inserted as it stands, so the caller must pass valid JSON.
std::string links_record(const std::string& links) {
    return R"({"link_analysis":)" + links + "}";
}

TEST(BrokenLinksReport, ErrorStatusesWithTheTrailingSlashVariant) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    // Links come as objects or as plain arrays. Only three of the six lead to a row: /moved
    // answers 301, which is not an error status, other.test has no stored page, and the second
    // /gone/ entry, which lacks both flags, adds nothing.
    const std::string links =
        R"([{"url":"https://shop.test/gone/","anchor_text":"Gone, \"really\"","is_internal":true,"is_file":false},)"
        R"(["https://shop.test/moved","Moved",true,false],)"
        R"({"url":"https://shop.test/twice","anchor_text":"Twice","is_internal":true,"is_file":false},)"
        R"({"url":"https://other.test/","anchor_text":"Not crawled","is_internal":false,"is_file":false},)"
        R"({"url":"https://shop.test/gone/","anchor_text":"no flags"},)"
        R"({"url":"https://shop.test/server","anchor_text":"Server","is_internal":true,"is_file":false}])";
    fixture.add_page(SESSION, {"https://shop.test/", "2025-01-01T00:00:01Z", {{"complete_analysis", links_record(links)}}});
    // Stored without the slash that the link carries, while /server/ below is the reverse case, so
    // the lookup has to try both variants.
    fixture.add_page(SESSION, {"https://shop.test/gone", "2025-01-01T00:00:02Z", {}, 404});
    fixture.add_page(SESSION, {"https://shop.test/moved", "2025-01-01T00:00:03Z", {}, 301});
    fixture.add_page(SESSION, {"https://shop.test/twice", "2025-01-01T00:00:04Z", {}, 410});
    // The same URL is stored twice with different statuses, and the report must show the later
    // one, 500 instead of 410.
    fixture.add_page(SESSION, {"https://shop.test/twice", "2025-01-01T00:00:05Z", {}, 500});
    fixture.add_page(SESSION, {"https://shop.test/server/", "2025-01-01T00:00:06Z", {}, 503});
    const std::string path = fixture.file("broken.csv");
    ASSERT_TRUE(generate_broken_links_csv(fixture.pages(SESSION), path));
    // Rows follow the order of the links and show each URL as the link wrote it, not as the page
    // was stored.
    EXPECT_EQ(read_file(path),
              "Page URL,Broken Link URL,Anchor Text,Status Code,Issue\n"
              "https://shop.test/,https://shop.test/gone/,\"Gone, \"\"really\"\"\",404,HTTP Error 404\n"
              "https://shop.test/,https://shop.test/twice,Twice,500,HTTP Error 500\n"
              "https://shop.test/,https://shop.test/server,Server,503,HTTP Error 503\n");
}

// Pages are stored without a fragment; a link into a part of a page is looked up by the page and
// written as it stands.
TEST(BrokenLinksReport, LinksWithAFragmentFindTheirPage) {
    struct Case {
        const char* link;
        const char* row;  // the row's status, or nullptr for no row
    };
    const Case cases[] = {
        {"https://shop.test/page.html#a", "404"},
        {"https://shop.test/page.html#b", "404"},
        {"https://shop.test/page.html", "404"},
        {"https://shop.test/page.html#", "404"},
        {"https://shop.test/docs/#intro", "410"},   // stored as /docs: the "/" comes off
        {"https://shop.test/guide#top", "500"},     // stored as /guide/: a "/" goes on
        {"https://shop.test/find?q=a#b", "503"},    // the query stays
        {"https://shop.test/start#here", "404"},    // a start URL stored with its fragment
        {"https://shop.test/fine.html#x", nullptr},
        {"https://shop.test/uncrawled.html#x", nullptr},
    };
    std::string links = "[";
    for (const auto& c : cases) {
        // The string starts as "[", so a length above 1 means that an entry is already there and a
        // comma is due.
        if (links.size() > 1) links += ',';
        links += R"({"url":")" + std::string(c.link) + R"(","anchor_text":"x","is_internal":true,"is_file":false})";
    }
    links += ']';

    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/start#here");
    // No page is stored as plain /start, so this link is found only if the lookup also tries the
    // URL with its fragment.
    fixture.add_page(SESSION, {"https://shop.test/start#here", "2025-01-01T00:00:00Z", {}, 404});
    fixture.add_page(SESSION, {"https://shop.test/", "2025-01-01T00:00:01Z", {{"complete_analysis", links_record(links)}}});
    // Four links in the table lead to this one page, and each must get its own row, so rows must
    // not be merged by target page.
    fixture.add_page(SESSION, {"https://shop.test/page.html", "2025-01-01T00:00:02Z", {}, 404});
    fixture.add_page(SESSION, {"https://shop.test/docs", "2025-01-01T00:00:03Z", {}, 410});
    fixture.add_page(SESSION, {"https://shop.test/guide/", "2025-01-01T00:00:04Z", {}, 500});
    fixture.add_page(SESSION, {"https://shop.test/find?q=a", "2025-01-01T00:00:05Z", {}, 503});
    // Found after its fragment is dropped, but a 200 gives no row. The uncrawled link gives none
    // either, for want of a stored page.
    fixture.add_page(SESSION, {"https://shop.test/fine.html", "2025-01-01T00:00:06Z", {}, 200});
    const std::string path = fixture.file("broken.csv");
    ASSERT_TRUE(generate_broken_links_csv(fixture.pages(SESSION), path));

    // Built from the same table and in the same order as the links, so the comparison also fixes
    // the row order. The status text appears twice in a row, in its own column and in the issue.
    std::string expected = "Page URL,Broken Link URL,Anchor Text,Status Code,Issue\n";
    for (const auto& c : cases) {
        if (!c.row) continue;
        expected += "https://shop.test/," + std::string(c.link) + ",x," + c.row + ",HTTP Error " + c.row + "\n";
    }
    EXPECT_EQ(read_file(path), expected);
}

TEST(BrokenLinksReport, PagesWithoutAnalysisGiveOnlyTheHeader) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    // The page itself answers 404, yet no row appears: the report lists links found in
    // complete_analysis records, and this page has only a warnings output.
    fixture.add_page(SESSION, {"https://shop.test/", "2025-01-01T00:00:01Z", {{"warnings", "[]"}}, 404});
    const std::string path = fixture.file("broken.csv");
    ASSERT_TRUE(generate_broken_links_csv(fixture.pages(SESSION), path));
    EXPECT_EQ(read_file(path), "Page URL,Broken Link URL,Anchor Text,Status Code,Issue\n");
    // The missing parent folders are not created. The call returns an error that carries the
    // system's message instead of throwing.
    const auto missing = generate_broken_links_csv(fixture.pages(SESSION), fixture.file("no/such/broken.csv"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace sitelens::output::generators::csv
