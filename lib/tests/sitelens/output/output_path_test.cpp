/*
 * Checks how an export's target path is worked out from what the user gave.
 * resolve_output_path_inner adds a stem and a type suffix when the path is a folder and otherwise
 * leaves it alone. resolve_db_output_path finds the stem first, from the session's snippet rows,
 * its start URL or, failing those, the session id. As that id can end up in a file name,
 * has_session_id_shape defines which ids are accepted, and the last tests cover that rule.
 */
#include "sitelens/output/output_path.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "report_fixture.h"

namespace sitelens::output {
namespace {

using testing::ReportFixture;
using types::OutputType;

constexpr const char* SESSION = "690b9b80-4d98cf";

// Returns a visible placeholder on failure, so the caller's comparison fails with readable text
// instead of reading a value that is not there.
std::string resolved(const Result<std::string>& path) {
    EXPECT_TRUE(path) << path.error().message();
    return path ? *path : std::string("<error>");
}

TEST(OutputPath, FolderGetsStemAndTypeSuffix) {
    ReportFixture fixture;
    const std::string folder = fixture.folder().string();
    const struct {
        OutputType type;
        const char* name;
    } cases[] = {
        {OutputType::Json, "shop_test.json"},
        {OutputType::Jsonl, "shop_test.jsonl"},
        {OutputType::JsonlSummary, "shop_test_summary.jsonl"},
        {OutputType::Xml, "shop_test.xml"},
        {OutputType::Csv, "shop_test.csv"},
        {OutputType::CsvFlat, "shop_test_flat.csv"},
        {OutputType::HtmlFolder, "shop_test"},
        {OutputType::JsonFiles, "shop_test"},
        {OutputType::Sitemap, "shop_test_sitemap.html"},
        {OutputType::TopicCluster, "shop_test_topic_cluster.html"},
        {OutputType::BrokenLinks, "shop_test_broken_links.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolved(resolve_output_path_inner(folder, c.type, SESSION, "shop_test")), folder + "/" + c.name);
        // A folder given with its slash must not produce a double one. This second call also shows
        // that resolving creates nothing: had the first made the shop_test folder, HtmlFolder
        // would now get a name with a time suffix.
        EXPECT_EQ(resolved(resolve_output_path_inner(folder + "/", c.type, SESSION, "shop_test")),
                  folder + "/" + c.name);
    }
}

TEST(OutputPath, PathsThatAreNotFoldersStayAsGiven) {
    ReportFixture fixture;
    // Neither "out" nor the file exists, so nothing marks the path as a folder, and it comes back
    // unchanged even for the types that write a folder.
    const std::string missing_file = fixture.file("out/report.json");
    for (const auto type : {OutputType::Json, OutputType::HtmlFolder, OutputType::Csv})
        EXPECT_EQ(resolved(resolve_output_path_inner(missing_file, type, SESSION, "shop_test")), missing_file);
    // An empty path stays empty. Joining the stem to it would give "/shop_test.json" at the file
    // system root.
    EXPECT_EQ(resolved(resolve_output_path_inner("", OutputType::Json, SESSION, "shop_test")), "");
    // A trailing separator marks a folder even before it exists; "\" is an ordinary byte here.
    const std::string missing_folder = fixture.file("out/");
    EXPECT_EQ(resolved(resolve_output_path_inner(missing_folder, OutputType::Json, SESSION, "shop_test")),
              missing_folder + "shop_test.json");
    // The trailing "\" is enough for the path to count as a folder, yet "/" is still added after
    // it, because the file system does not treat "\" as a separator.
    EXPECT_EQ(resolved(resolve_output_path_inner("out\\", OutputType::Json, SESSION, "shop_test")),
              "out\\/shop_test.json");
}

TEST(OutputPath, TakenHtmlFolderGetsUnixSecondsWhileJsonFilesReuses) {
    ReportFixture fixture;
    const std::string folder = fixture.folder().string();
    std::filesystem::create_directory(fixture.folder() / "shop_test");
    // The clock may tick during the call, so the suffix is checked against a range from before to
    // after instead of a single value.
    const auto before = std::time(nullptr);
    const std::string html = resolved(resolve_output_path_inner(folder, OutputType::HtmlFolder, SESSION, "shop_test"));
    const auto after = std::time(nullptr);
    const std::string prefix = folder + "/shop_test_";
    ASSERT_TRUE(html.starts_with(prefix)) << html;
    const long long seconds = std::stoll(html.substr(prefix.size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // The same taken name is no obstacle for JsonFiles, which goes on using the existing folder.
    EXPECT_EQ(resolved(resolve_output_path_inner(folder, OutputType::JsonFiles, SESSION, "shop_test")),
              folder + "/shop_test");
    // A file or a dangling link takes the name as well.
    std::filesystem::create_symlink(fixture.folder() / "nowhere", fixture.folder() / "link_stem");
    EXPECT_NE(resolved(resolve_output_path_inner(folder, OutputType::HtmlFolder, SESSION, "link_stem")),
              folder + "/link_stem");
}

TEST(OutputPath, StemComesFromTheStartUrlDomain) {
    ReportFixture fixture;
    const std::string folder = fixture.folder().string();
    // Dots and colons become "_", so port 8080 gives shop_test_8080 and "[::1]" gives "[__1]".
    // Port 443 disappears because it is the default for https. A start URL that does not parse has
    // no domain, and the session id steps in.
    const struct {
        const char* session;
        const char* start_url;
        const char* name;
    } cases[] = {
        {"690b9b80-000001", "http://shop.test:8080/start", "shop_test_8080.csv"},
        {"690b9b80-000002", "https://shop.test:443/", "shop_test.csv"},
        {"690b9b80-000003", "https://[::1]:8443/", "[__1]_8443.csv"},
        {"690b9b80-000004", "not a url", "690b9b80-000004.csv"},
    };
    for (const auto& c : cases) {
        fixture.add_session(c.session, c.start_url);
        EXPECT_EQ(resolved(resolve_db_output_path(fixture.database(), c.session, OutputType::Csv, folder)),
                  folder + "/" + c.name)
            << c.start_url;
    }
    // No session row: the session id is the stem.
    EXPECT_EQ(resolved(resolve_db_output_path(fixture.database(), "690b9b80-00000a", OutputType::Jsonl, folder)),
              folder + "/690b9b80-00000a.jsonl");
}

TEST(OutputPath, SnippetSessionsAreNamedSerpReport) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    // The session also has a usable start URL, so the result shows that snippet rows take
    // precedence over the domain.
    fixture.add_serp_rows(SESSION);
    const std::string folder = fixture.folder().string();
    EXPECT_EQ(resolved(resolve_db_output_path(fixture.database(), SESSION, OutputType::Xml, folder)),
              folder + "/serp_report.xml");
}

TEST(OutputPath, SessionIdOfAnotherShapeNeverBecomesAFileName) {
    ReportFixture fixture;
    const std::string folder = fixture.folder().string();
    // No session row exists for these ids, so the id itself would become the stem.
    // "../../etc/cron.d/x" would then lead out of the chosen folder, and the empty id would leave
    // a bare ".json".
    for (const char* session : {"../../etc/cron.d/x", "690b9b80-4d98cf/..", "", "690B9B80-4D98CF"}) {
        const auto path = resolve_db_output_path(fixture.database(), session, OutputType::Json, folder);
        ASSERT_FALSE(path) << session;
        EXPECT_EQ(path.error().message(), NO_PAGES_FOUND);
    }
    // Where the id is not part of the name, any id is fine.
    EXPECT_EQ(resolved(resolve_db_output_path(fixture.database(), "../x", OutputType::Json, folder + "/r.json")),
              folder + "/r.json");
}

TEST(SessionIdShape, HexTimeDashSixHexDigits) {
    // The time part runs from a single digit up to ffffffffffffffff, the largest 64-bit value, and
    // one more digit in front is refused. Exactly six digits must follow the dash, and uppercase
    // hex does not count. The id with a trailing newline shows that the whole string has to match,
    // not just its start.
    const struct {
        const char* id;
        bool ok;
    } cases[] = {
        {"690b9b80-4d98cf", true}, {"0-000000", true},         {"ffffffffffffffff-abcdef", true},
        {"1ffffffffffffffff-abcdef", false}, {"690b9b80-4d98c", false}, {"690b9b80-4d98cfa", false},
        {"-4d98cf", false},        {"690b9b80_4d98cf", false}, {"690b9b8g-4d98cf", false},
        {"690B9B80-4d98cf", false}, {"690b9b80-4d98cf\n", false}, {"a/b-000000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_session_id_shape(c.id), c.ok) << c.id;
}

}  // namespace
}  // namespace sitelens::output
