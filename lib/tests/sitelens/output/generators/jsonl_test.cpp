/*
 * Checks the line-based JSON report at several levels. The upper tests store a session, write the
 * file and compare lines with golden texts or parsed values, while the lower ones call the
 * building blocks on rows made in memory. Data runs from stored outputs through build_page_json to
 * a page object, then either straight to a line or through extract_summary_fields to a short one.
 * build_aggregate_summary collects findings over all pages for the leading summary line. The
 * options for n-grams and lowest severity act at different points on that path, and many cases
 * here fix where.
 */
#include "sitelens/output/generators/jsonl.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "sitelens/json/json_writer.h"
#include "../report_fixture.h"

namespace sitelens::output::generators::jsonl {
namespace {

using nlohmann::json;
using page::output::Severity;
using testing::add_golden_session;
using testing::golden;
using testing::read_file;
using testing::ReportFixture;
using testing::StoredPage;

constexpr const char* SESSION = "690b9b80-aaaaaa";

// An in-memory row with the fields the page object needs. The redirect stays unset, which the
// summary tests expect to see as null.
storage::PageData page_row(const std::string& url) {
    storage::PageData page;
    page.id = 1;
    page.url = url;
    page.status_code = 200;
    page.crawl_timestamp = "2025-01-01T00:00:00Z";
    return page;
}

// Makes the row without going through the store and without looking at the text, so tests can pass
// in broken JSON on purpose.
storage::AnalyzerOutput output(const std::string& name, const std::string& text) {
    storage::AnalyzerOutput row;
    row.analyzer_name = name;
    row.output_data = text;
    return row;
}

// Parses each line on its own, so a blank or broken line throws and fails the test. After the
// loop, start equals the size only if the last byte was a line feed; an empty text passes with no
// lines.
std::vector<json> lines_of(const std::string& text) {
    std::vector<json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(json::parse(text.substr(start, end - start)));
    EXPECT_EQ(start, text.size()) << "the text does not end with a line feed";
    return lines;
}

TEST(JsonlReport, GoldenSessionWithDefaultOptions) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string path = fixture.file("report.jsonl");
    ASSERT_TRUE(generate_jsonl(fixture.pages(testing::GOLDEN_SESSION), path, {}));
    EXPECT_EQ(read_file(path), golden("golden_session.jsonl"));
}

TEST(JsonlReport, GoldenSessionSummaryLines) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string path = fixture.file("report_summary.jsonl");
    OutputOptions options;
    options.include_summary = true;
    ASSERT_TRUE(generate_jsonl_summary(fixture.pages(testing::GOLDEN_SESSION), path, options));
    EXPECT_EQ(read_file(path), golden("golden_session_summary.jsonl"));
}

TEST(JsonlReport, SummaryLineLeadsThePagesWhenAsked) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string path = fixture.file("report.jsonl");
    OutputOptions options;
    options.include_summary = true;
    options.include_ngrams = true;
    options.min_severity = Severity::high;
    ASSERT_TRUE(generate_jsonl(fixture.pages(testing::GOLDEN_SESSION), path, options));
    const auto lines = lines_of(read_file(path));
    // One summary line plus one line for each of the three golden pages.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["_record_type"], "site_summary");
    EXPECT_EQ(lines[1]["url"], "https://shop.test/");
    EXPECT_EQ(lines[1]["complete_analysis"]["ngrams_1"], json({{"now", 1}, {"shop", 3}}));
    // Kept: the "high" finding and the one whose key ranks critical; the stored list is not cut.
    EXPECT_EQ(lines[1]["complete_analysis"]["warnings"].size(), 2u);
    EXPECT_EQ(lines[1]["warnings"].size(), 3u);
    // "HIGH" is not a severity name, so it ranks medium and goes.
    EXPECT_EQ(lines[3]["complete_analysis"]["warnings"], json::array());
}

// Covers how far the options reach: they work on the direct members of an output that is an
// object, not on nested objects and not on an output that is itself a list.
TEST(JsonlPageObject, OptionsReachOnlyTheTopLevelOfObjectValues) {
    const std::vector<storage::AnalyzerOutput> outputs = {
        output("complete_analysis",
               R"({"ngrams_1":{"a":1},"ngrams_2":{"a b":1},"ngrams_3":null,"inner":{"ngrams_1":{"x":1}},)"
               R"("warnings":[{"key":"js.x","severity":"low"},{"key":"security.cdn_missing_integrity"},)"
               R"({"key":"meta.y","severity":"high"}]})"),
        output("warnings", R"([{"key":"js.x","severity":"low"}])"),
    };
    const auto page = page_row("https://shop.test/");

    // With default options the n-gram members go, even one that is null, while the copy under
    // "inner" stays. No lowest severity is set, so all three findings remain.
    const json plain = build_page_json(page, outputs, OutputOptions{});
    EXPECT_FALSE(plain["complete_analysis"].contains("ngrams_1"));
    EXPECT_FALSE(plain["complete_analysis"].contains("ngrams_3"));
    EXPECT_EQ(plain["complete_analysis"]["inner"]["ngrams_1"], json({{"x", 1}}));
    EXPECT_EQ(plain["complete_analysis"]["warnings"].size(), 3u);

    OutputOptions options;
    options.include_ngrams = true;
    options.min_severity = Severity::high;
    const json cut = build_page_json(page, outputs, options);
    EXPECT_TRUE(cut["complete_analysis"].contains("ngrams_3"));
    // The middle finding has no severity of its own and stays because its key ranks critical. The
    // low one goes, and the order of the rest is kept.
    EXPECT_EQ(cut["complete_analysis"]["warnings"],
              json::parse(R"([{"key":"security.cdn_missing_integrity"},{"key":"meta.y","severity":"high"}])"));
    // This is the separate warnings output, a list at the top of the page object. Its low finding
    // survives the high limit.
    EXPECT_EQ(cut["warnings"].size(), 1u);

    // Without options (the Json report) nothing is taken away.
    const json whole = build_page_json(page, outputs);
    EXPECT_TRUE(whole["complete_analysis"].contains("ngrams_1"));
}

TEST(JsonlPageObject, OutputsReplacePageFieldsAndBadTextIsLeftOut) {
    // Outputs are added after the page's own fields, so one named "url" replaces the URL.
    // Whitespace after the JSON value is accepted, while a byte order mark, a second value or an
    // empty text makes the output be left out.
    const auto page = page_row("https://shop.test/");
    const json object = build_page_json(page,
                                        {output("a_trailing_space", "{\"x\":1} \t\r\n"), output("b_bom", "\xEF\xBB\xBF{}"),
                                         output("c_two_values", "1 2"), output("d_empty", ""),
                                         output("url", "\"replaced\"")},
                                        OutputOptions{});
    EXPECT_EQ(object, json::parse(R"({"a_trailing_space":{"x":1},"crawl_timestamp":"2025-01-01T00:00:00Z",)"
                                  R"("status_code":200,"url":"replaced"})"));
}

// Ranks run from 0 for low to 3 for critical. A severity that is a string decides alone, and an
// unknown name such as "HIGH" gives 1 without a look at the key. If it is null or missing, the key
// decides, and whatever is left gives 1.
TEST(WarningSeverity, RanksByNameThenByCatalogue) {
    // The security keys show that the prefix alone does not settle the rank: security.x gives 3,
    // yet security.inline_script_no_nonce gives 0.
    const struct {
        const char* element;
        int rank;
    } cases[] = {
        {R"({"severity":"low"})", 0},
        {R"({"severity":"medium","key":"security.x"})", 1},
        {R"({"severity":"high"})", 2},
        {R"({"severity":"critical"})", 3},
        {R"({"severity":"HIGH"})", 1},
        {R"({"severity":"Low","key":"security.x"})", 1},
        {R"({"severity":null,"key":"security.x"})", 3},
        {R"({"key":"security.cdn_missing_integrity"})", 3},
        {R"({"key":"security.inline_script_no_nonce"})", 0},
        {R"({"key":"meta.title_too_short"})", 2},
        {R"({"key":"js.inline"})", 0},
        {R"({"key":7})", 1},
        {R"({})", 1},
        {R"("just text")", 1},
        {R"([{"severity":"critical"}])", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(warning_severity(json::parse(c.element)), c.rank) << c.element;
}

TEST(FindValue, DepthFirstInKeyOrderThroughObjectsOnly) {
    const json value = json::parse(R"({"a":{"z":{"k":1}},"b":{"k":2},"c":[{"k":3}],"d":{"k":null}})");
    // The result points into the searched value, so that value needs a name that outlives the
    // pointer. The calls on temporaries below compare with null and never read through it.
    const json* found = find_value(value, "k");
    ASSERT_NE(found, nullptr);
    // Going down "a" to a.z.k comes before looking at b.k, so the deeper match wins over the
    // shallower one in a later key.
    EXPECT_EQ(*found, 1);
    // The only match sits inside a list, and lists are not entered.
    EXPECT_EQ(find_value(json::parse(R"({"c":[{"k":3}]})"), "k"), nullptr);
    // An object's own member is tested before its children: "a" sorts before "k" and holds a
    // match, yet the direct null is returned. A null value counts as found and does not let the
    // search go on.
    const json null_first = json::parse(R"({"k":null,"a":{"k":1}})");
    const json* null_value = find_value(null_first, "k");
    ASSERT_NE(null_value, nullptr);
    EXPECT_TRUE(null_value->is_null());
    EXPECT_EQ(find_value(json::parse("[1]"), "k"), nullptr);
}

TEST(JsonlSummaryFields, PageWithOnlyStoredFindingsCountsThem) {
    const auto page = page_row("https://shop.test/private/");
    const std::vector<storage::AnalyzerOutput> outputs = {
        output("warnings", R"([{"key":"crawl.blocked_by_robots","severity":"medium"},{"key":"js.x","severity":"low"}])")};
    const json all = extract_summary_fields(build_page_json(page, outputs, {}), page, {});
    // No output has a nested warnings member, so the count falls back to the stored list, as for a
    // page that was blocked and never analyzed.
    EXPECT_EQ(all["warning_count"], 2u);
    // Missing values are written as null and not left out, so the summary lines keep the same set
    // of keys.
    EXPECT_TRUE(all["ttfb_millis"].is_null());
    EXPECT_TRUE(all["web_vitals_score"].is_null());
    EXPECT_TRUE(all["redirected_to"].is_null());

    OutputOptions options;
    options.min_severity = Severity::medium;
    const json cut = extract_summary_fields(build_page_json(page, outputs, options), page, options);
    // The page object keeps the stored list whole, so the limit has to be applied while the
    // summary fields are taken. The limit is inclusive: medium stays at medium.
    EXPECT_EQ(cut["warnings"], json::parse(R"([{"key":"crawl.blocked_by_robots","severity":"medium"}])"));
}

// Findings nested in any output are collected first, here meta.a and meta.b from two outputs. Once
// there are some, the stored list is ignored, so meta.a is not counted twice and the field_vitals
// finding does not appear.
TEST(JsonlSummaryFields, NestedFindingsWinOverTheStoredList) {
    auto page = page_row("https://shop.test/a");
    page.redirected_to = "https://shop.test/b";
    const std::vector<storage::AnalyzerOutput> outputs = {
        output("complete_analysis", R"({"ttfb_millis":5,"warnings":[{"key":"meta.a"}]})"),
        output("other", R"({"warnings":[{"key":"meta.b"}],"web_vitals_score":50.0})"),
        output("warnings", R"([{"key":"meta.a"},{"key":"field_vitals.lcp_poor"}])"),
    };
    const json summary = extract_summary_fields(build_page_json(page, outputs, {}), page, {});
    EXPECT_EQ(summary, json::parse(R"({"redirected_to":"https://shop.test/b","status_code":200,"ttfb_millis":5,)"
                                   R"("url":"https://shop.test/a","warning_count":2,)"
                                   R"("warnings":[{"key":"meta.a"},{"key":"meta.b"}],"web_vitals_score":50.0})"));
}

TEST(SiteSummary, CountsEachKeyAndListsEachPageOnce) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    // The first page repeats one key three times and has a finding without a key. Its second
    // output is broken and must not stop the summary.
    fixture.add_page(SESSION, {"https://shop.test/1", "2025-01-01T00:00:01Z",
                               {{"complete_analysis", R"({"warnings":[{"key":"meta.a","severity":"low"},)"
                                                      R"({"key":"meta.a","severity":"high"},{"key":"meta.a"},)"
                                                      R"({"message":"no key","severity":"low"}]})"},
                                {"broken", "{"}}});
    fixture.add_page(SESSION, {"https://shop.test/2", "2025-01-01T00:00:02Z",
                               {{"complete_analysis", R"({"warnings":[{"key":"security.z","severity":"critical"},)"
                                                      R"({"key":"meta.a","severity":"high"}]})"}}});
    fixture.add_page(SESSION, {"https://shop.test/blocked", "2025-01-01T00:00:03Z",
                               {{"warnings", R"([{"key":"security.z","severity":"critical"}])"}}});
    fixture.add_page(SESSION, {"https://shop.test/clean", "2025-01-01T00:00:04Z",
                               {{"complete_analysis", R"({"warnings":[]})"}}});

    const auto all = build_aggregate_summary(fixture.pages(SESSION), {});
    ASSERT_TRUE(all) << all.error().message();
    // The key meta.a is counted 3 + 1 times but lists each page once. The row "unknown" reads
    // medium although its one finding is stored as low, so a row's severity is not simply that of
    // its finding. The page without findings still counts: 4 pages, and 4 + 2 + 1 findings.
    EXPECT_EQ(*all, json::parse(R"({"_record_type":"site_summary","aggregated_warnings":[
        {"affected_urls":["https://shop.test/1","https://shop.test/2"],"count":4,"key":"meta.a","severity":"high"},
        {"affected_urls":["https://shop.test/2","https://shop.test/blocked"],"count":2,"key":"security.z","severity":"critical"},
        {"affected_urls":["https://shop.test/1"],"count":1,"key":"unknown","severity":"medium"}],
        "total_pages":4,"total_warnings":7})"));

    OutputOptions options;
    options.min_severity = Severity::high;
    const auto cut = build_aggregate_summary(fixture.pages(SESSION), options);
    ASSERT_TRUE(cut);
    // With the limit at high, meta.a loses its low finding and keeps 3, and security.z keeps 2.
    // The keyless low finding goes, and its row with it, but the page total does not change.
    EXPECT_EQ((*cut)["total_warnings"], 5u);
    EXPECT_EQ((*cut)["total_pages"], 4u);
    EXPECT_EQ((*cut)["aggregated_warnings"][0]["key"], "meta.a");
    EXPECT_EQ((*cut)["aggregated_warnings"][0]["count"], 3u);
    EXPECT_EQ((*cut)["aggregated_warnings"].size(), 2u);
}

// The summary line is written piece by piece; it must be the compact text of the record, also
// when its URL lists run past the writer's block size.
TEST(JsonlReport, StreamedSummaryLineIsTheCompactRecord) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    const std::string long_path(2000, 'p');
    // Each URL has over 2000 characters and is listed under two keys, so the line passes 40 x 2 x
    // 2000 = 160000 bytes. The quotes and the accented letter make sure that escaping is compared
    // as well.
    for (int i = 0; i < 40; ++i)
        fixture.add_page(SESSION, {"https://shop.test/\"q\"/\u00e9/" + long_path + std::to_string(i),
                                   "2025-01-01T00:00:" + std::to_string(10 + i) + "Z",
                                   {{"complete_analysis", R"({"warnings":[{"key":"meta.a"},{"key":"js.b"}]})"}}});
    OutputOptions options;
    options.include_summary = true;
    const std::string path = fixture.file("report.jsonl");
    ASSERT_TRUE(generate_jsonl(fixture.pages(SESSION), path, options));
    const std::string text = read_file(path);
    // The record has to be built with the same options as the file, or the two texts would differ
    // for reasons that have nothing to do with streaming.
    const auto record = build_aggregate_summary(fixture.pages(SESSION), options);
    ASSERT_TRUE(record);
    // The extra 1 takes in the line feed, so the end of the line is part of the comparison.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), sitelens::json::dump(*record) + "\n");
    // Guards the test itself: 128 x 1024 is 131072, and with shorter URLs the line could fit into
    // one block and the case would no longer be tested.
    EXPECT_GT(text.find('\n'), 128u * 1024u);
}

// One URL stored at two times is two pages, so the finding counts twice, but the address appears
// once in the list.
TEST(JsonlReport, DuplicatePageUrlsAreListedOnce) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    for (const char* stamp : {"2025-01-01T00:00:01Z", "2025-01-01T00:00:02Z"})
        fixture.add_page(SESSION, {"https://shop.test/", stamp, {{"complete_analysis", R"({"warnings":[{"key":"meta.a"}]})"}}});
    const auto summary = build_aggregate_summary(fixture.pages(SESSION), {});
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["aggregated_warnings"][0]["affected_urls"], json({"https://shop.test/"}));
    EXPECT_EQ((*summary)["aggregated_warnings"][0]["count"], 2u);
}

}  // namespace
}  // namespace sitelens::output::generators::jsonl
