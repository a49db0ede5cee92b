/*
 * Runs reports from a stored session and compares the outcome with golden files or exact error
 * texts. There are two routes: by path, for a given session or the latest one, where the report
 * names its own file inside a folder, and through a borrowed descriptor, where the bytes go to a
 * file the test has opened. Each test builds its own fixture, and a session must be added to it
 * before a report can succeed. What the session holds decides the branch: crawled pages allow the
 * full range of types, while snippet rows allow JSON and CSV and refuse the other types tried
 * here.
 */
#include "sitelens/output/dispatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "report_fixture.h"
#include "sitelens/output/generators/topic_cluster.h"

namespace sitelens::output {
namespace {

using testing::add_golden_session;
using testing::golden;
using testing::read_file;
using testing::ReportFixture;
using testing::GOLDEN_SESSION;
using types::OutputType;

// Folds a result into one string, the error message or a fixed ok marker, so a comparison that
// fails prints the actual message instead of a bare false.
std::string error_of(const Result<void>& result) { return result ? std::string("<ok>") : result.error().message(); }

// Runs a report into a fresh file through a borrowed descriptor and returns the error text
// ("<ok>") and what was written.
std::pair<std::string, std::string> to_descriptor(const ReportFixture& fixture, const std::string& session,
                                                  OutputType type, const OutputOptions& options = {}) {
    const std::string path = fixture.file("descriptor.out");
    // Repeated calls within a test share this path. O_TRUNC empties the file first, so a refused
    // report reads back as empty and a short one has no tail from the report before it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    auto writer = ReportWriter::borrow(fd);
    const auto result = generate_output_to_writer(fixture.db_path(), session, type, writer, options);
    // The writer neither closes nor needs to be finished: the descriptor is still usable.
    EXPECT_EQ(::write(fd, "", 0), 0);
    ::close(fd);
    // The writer is still alive while the file is read, so the bytes compared are those
    // generate_output_to_writer had already passed on, not something a destructor flushed later.
    return {error_of(result), read_file(path)};
}

// Given an existing folder, the report picks its own file name: the host shop.test becomes
// shop_test, followed by a suffix for the type. The summary variant has a suffix of its own, so it
// does not overwrite the plain JSONL report in the same folder.
TEST(ReportDispatch, WritesEachJsonTypeUnderItsDomainName) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string folder = fixture.folder().string();
    // Set together with the JsonlSummary type; the test does not show what either of them does
    // alone.
    OutputOptions summary;
    summary.include_summary = true;
    ASSERT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::Json, folder, {})), "<ok>");
    ASSERT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::Jsonl, folder, {})), "<ok>");
    ASSERT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::JsonlSummary, folder,
                                               summary)),
              "<ok>");
    EXPECT_EQ(read_file(folder + "/shop_test.json"), golden("golden_session.json"));
    EXPECT_EQ(read_file(folder + "/shop_test.jsonl"), golden("golden_session.jsonl"));
    EXPECT_EQ(read_file(folder + "/shop_test_summary.jsonl"), golden("golden_session_summary.jsonl"));
}

// The store exists and holds a session, but not the one asked for. The output types in the test
// must all give the same error for that.
TEST(ReportDispatch, FailuresBeforeAnyFileIsWritten) {
    ReportFixture fixture;
    add_golden_session(fixture);
    const std::string out = fixture.file("report.out");
    EXPECT_EQ(error_of(generate_output_from_db(fixture.db_path(), "690b9b80-000000", OutputType::Json, out, {})),
              "No pages found for this session");
    // TopicCluster is in this list on purpose of order: for an unknown session the missing pages
    // are reported before the missing vectors, while the golden session, which has pages, gets as
    // far as the vector error below.
    for (const auto type : {OutputType::Xml, OutputType::Csv, OutputType::CsvFlat, OutputType::JsonFiles, OutputType::Sitemap, OutputType::TopicCluster,
                            OutputType::BrokenLinks})
        EXPECT_EQ(error_of(generate_output_from_db(fixture.db_path(), "690b9b80-000000", type, out, {})),
                  "No pages found for this session");
    // The golden session has no page vectors.
    EXPECT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::TopicCluster, out, {})),
              std::string(generators::topic_cluster::NO_PAGE_VECTORS));
    // The calls above share this output path, so one check covers them: none may create the file
    // before its session has been found usable.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Separates a store that is absent from one that cannot be read. An absent store counts as holding
// no sessions, while a file of another format passes on the database library's own error.
TEST(ReportDispatch, StoreProblems) {
    ReportFixture fixture;
    // A path where no store exists is a session not found, and no empty store is left behind.
    const std::string fresh = fixture.file("fresh.db");
    for (const auto type : {OutputType::Json, OutputType::Xml, OutputType::Sitemap})
        EXPECT_EQ(error_of(generate_output_from_db(fresh, GOLDEN_SESSION, type, fixture.file("a.json"), {})),
                  "No pages found for this session");
    // This route is given no session id, so it has its own message for the same absent store.
    EXPECT_EQ(error_of(generate_output_from_latest_crawl(fresh, OutputType::Json, fixture.file("a.json"), {})),
              "No crawl sessions found in database");
    // SQLite creates a missing file when opened with its default flags, so an existence check is
    // needed to show that asking for a report leaves no new store behind.
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_FALSE(std::filesystem::exists(fixture.file("a.json")));

    const std::string text_file = fixture.file("notes.db");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store is opened.
    std::ofstream(text_file) << "these are notes, not a database, but long enough to have a header........";
    EXPECT_EQ(error_of(generate_output_from_db(text_file, GOLDEN_SESSION, OutputType::Json, fixture.file("b.json"), {})),
              "file is not a database");
    EXPECT_EQ(error_of(generate_output_from_latest_crawl(text_file, OutputType::Json, fixture.file("c.json"), {})),
              "file is not a database");
}

// The session is valid here, so both failures come from opening the output, and the system's error
// text is passed on unchanged. In the first case a regular file stands where a folder is needed;
// in the second the folder named by the trailing slash does not exist and is not created.
TEST(ReportDispatch, OutputThatCannotBeCreated) {
    ReportFixture fixture;
    add_golden_session(fixture);
    std::ofstream(fixture.file("plain_file")) << "x";
    EXPECT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::Jsonl,
                                               fixture.file("plain_file/report.jsonl"), {})),
              "Not a directory");
    EXPECT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::Json,
                                               fixture.file("missing/"), {})),
              "No such file or directory");
}

TEST(ReportDispatch, LatestSessionIsTheNewestStart) {
    ReportFixture fixture;
    // An existing store without sessions gives the same message as an absent one in the test
    // above.
    EXPECT_EQ(error_of(generate_output_from_latest_crawl(fixture.db_path(), OutputType::Json, fixture.file("x"), {})),
              "No crawl sessions found in database");
    add_golden_session(fixture);  // starts 2025-01-01
    // Added after the golden session but starting a day earlier, so choosing the row inserted last
    // would pick the wrong one. It has a page of its own, which means a wrong choice would write
    // older_test.jsonl instead of failing, and the last check would catch that.
    fixture.add_session("690b9b80-000000", "https://older.test/", "2024-12-31T00:00:00Z");
    fixture.add_page("690b9b80-000000", {"https://older.test/", "2024-12-31T00:00:01Z", {}});
    const std::string folder = fixture.folder().string();
    ASSERT_EQ(error_of(generate_output_from_latest_crawl(fixture.db_path(), OutputType::Jsonl, folder, {})), "<ok>");
    EXPECT_EQ(read_file(folder + "/shop_test.jsonl"), golden("golden_session.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/older_test.jsonl"));
}

// This session has snippet rows and no crawled pages, yet it is not refused as having no pages.
// Its reports are named serp_report, not after the domain.
TEST(ReportDispatch, SnippetSessionsAsJsonOrCsvOnly) {
    ReportFixture fixture;
    fixture.add_session(GOLDEN_SESSION, "https://shop.test/");
    fixture.add_serp_rows(GOLDEN_SESSION);
    const std::string folder = fixture.folder().string();
    ASSERT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::Json, folder, {})), "<ok>");
    ASSERT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::Csv, folder, {})), "<ok>");
    EXPECT_EQ(read_file(folder + "/serp_report.json"), golden("serp_report.json"));
    // Pins the CSV quoting: a field with a comma, a quote or a line break is wrapped in quotes and
    // its inner quotes are doubled, so the title Say "hi", twice stays one field and the
    // description keeps its line break. Several issues share one field, joined by semicolons. The
    // second row's timestamp, t2, is not a date and still appears as it is.
    EXPECT_EQ(read_file(folder + "/serp_report.csv"),
              "url,title,title_length,title_pixel_width,title_truncated,meta_description,description_length,"
              "description_pixel_width,description_truncated,og_title,og_description,twitter_title,"
              "twitter_description,issues,timestamp\n"
              "https://shop.test/,Shop,4,37.5,false,,0,0.1,true,OG,,,TW,TitleTooShort;DescriptionMissing,"
              "2025-01-01T00:00:00+00:00\n"
              "https://shop.test/b,\"Say \"\"hi\"\", twice\",17,120.0,false,\"Line one\ntwo\",12,80.25,false,,,,,,t2\n");
    EXPECT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::Xml, folder, {})),
              "Output type Xml not yet supported for SERP analysis results");

    EXPECT_EQ(to_descriptor(fixture, GOLDEN_SESSION, OutputType::Json),
              std::make_pair(std::string("<ok>"), golden("serp_report.json")));
    // CSV for snippet rows works by path, as shown above, but not through a descriptor. The
    // descriptor errors have their own wording, so the two routes can be told apart.
    EXPECT_EQ(to_descriptor(fixture, GOLDEN_SESSION, OutputType::Csv).first,
              "CSV output for SERP results not supported with file descriptors");
    EXPECT_EQ(to_descriptor(fixture, GOLDEN_SESSION, OutputType::HtmlFolder).first,
              "Output type HtmlFolder not yet supported for SERP analysis results with file descriptors");
}

TEST(ReportDispatch, DescriptorOutput) {
    ReportFixture fixture;
    add_golden_session(fixture);
    // The golden file is the one used for the path route, so both routes must produce the same
    // bytes.
    EXPECT_EQ(to_descriptor(fixture, GOLDEN_SESSION, OutputType::Jsonl),
              std::make_pair(std::string("<ok>"), golden("golden_session.jsonl")));
    OutputOptions summary;
    summary.include_summary = true;
    EXPECT_EQ(to_descriptor(fixture, GOLDEN_SESSION, OutputType::JsonlSummary, summary),
              std::make_pair(std::string("<ok>"), golden("golden_session_summary.jsonl")));
    // These types produce several files, which one descriptor cannot hold. The message names both
    // types whichever one was asked for.
    const std::string folders = "Directory-based output types (HtmlFolder, JsonFiles) cannot be written to a file "
                                "descriptor";
    EXPECT_EQ(to_descriptor(fixture, GOLDEN_SESSION, OutputType::HtmlFolder).first, folders);
    EXPECT_EQ(to_descriptor(fixture, GOLDEN_SESSION, OutputType::JsonFiles).first, folders);
    const auto xml = to_descriptor(fixture, GOLDEN_SESSION, OutputType::Xml);
    EXPECT_EQ(xml.first, "<ok>");
    // Just the opening is compared; the whole report is printed if it does not match.
    EXPECT_TRUE(xml.second.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pages>\n")) << xml.second;
    const auto csv = to_descriptor(fixture, GOLDEN_SESSION, OutputType::CsvFlat);
    // One row per page, covering three cases: a normal page with an empty redirect column, a page
    // with status 0, and a 301 whose target fills that column. The last column is a number of
    // warnings, not their text.
    EXPECT_EQ(csv, std::make_pair(std::string("<ok>"),
                                  std::string("URL,Status Code,Redirect To,Crawl Timestamp,Warnings Count\n"
                                              "https://shop.test/,200,,2025-01-01T00:00:01Z,3\n"
                                              "https://shop.test/private/,0,,2025-01-01T00:00:02Z,1\n"
                                              "https://shop.test/old,301,https://shop.test/new,2025-01-01T00:00:03Z,0\n")));
    const auto sitemap = to_descriptor(fixture, GOLDEN_SESSION, OutputType::Sitemap);
    EXPECT_EQ(sitemap.first, "<ok>");
    EXPECT_NE(sitemap.second.find("<title>Quillmark Site Crawl Map</title>"), std::string::npos);
    // The page check comes first.
    EXPECT_EQ(to_descriptor(fixture, "690b9b80-000000", OutputType::HtmlFolder).first,
              "No pages found for this session");
}

TEST(ReportDispatch, WritesEveryOtherTypeUnderItsName) {
    ReportFixture fixture;
    add_golden_session(fixture);
    // The folder is given with a trailing slash here and without one in the JSON test; both must
    // lead to files inside it.
    const std::string folder = fixture.folder().string() + "/";
    const std::pair<OutputType, std::string> files[] = {
        {OutputType::Xml, "shop_test.xml"},         {OutputType::Csv, "shop_test.csv"},
        {OutputType::CsvFlat, "shop_test_flat.csv"}, {OutputType::Sitemap, "shop_test_sitemap.html"},
        {OutputType::BrokenLinks, "shop_test_broken_links.csv"},
    };
    // Checks the names and that a regular file exists, not its content. The two CSV types and the
    // broken-link report all end in .csv, so their suffixes keep them apart in one folder.
    for (const auto& [type, name] : files) {
        ASSERT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, type, folder, {})), "<ok>") << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder + name)) << name;
    }
    ASSERT_EQ(error_of(generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::JsonFiles, folder, {})),
              "<ok>");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "shop_test/https___shop_test_old.json"));
}

TEST(ReportDispatch, VisualisationFilesOnlyForSwitchesThatAreTrue) {
    ReportFixture fixture;
    // A switch counts only as the JSON boolean true. The tree graph has the string "true" and must
    // therefore produce no file, while its two neighbours do.
    fixture.add_session(GOLDEN_SESSION, "https://shop.test/", "2025-01-01T00:00:00Z",
                        R"({"enable_force_directed_graph": true, "enable_tree_graph": "true", "enable_word_cloud": true})");
    fixture.add_page(GOLDEN_SESSION, {"https://shop.test/", "2025-01-01T00:00:01Z", {}});
    const std::string folder = fixture.file("report");
    const auto result = generate_output_from_db(fixture.db_path(), GOLDEN_SESSION, OutputType::HtmlFolder, folder, {});
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/visualizations/force_directed.json"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/visualizations/tree_graph.json"));
    // Compared as exact text, so the two-space indent and the missing final line break are part of
    // the expected output.
    EXPECT_EQ(read_file(folder + "/visualizations/word_cloud.json"), "[\n  {\n    \"text\": \"stored\",\n    \"value\": 1\n  }\n]");
    (void)result;  // the folder's pages are another generator's

    // Without switches no folder is made.
    ReportFixture plain;
    add_golden_session(plain);
    const std::string other = plain.file("report");
    (void)generate_output_from_db(plain.db_path(), GOLDEN_SESSION, OutputType::HtmlFolder, other, {});
    EXPECT_FALSE(std::filesystem::exists(other + "/visualizations"));
}

}  // namespace
}  // namespace sitelens::output
