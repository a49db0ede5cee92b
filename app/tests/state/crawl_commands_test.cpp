// Tests of the crawl, list crawls and export commands, in mock mode and against fake engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/console_fixture.h"
#include "support/temp_dir.h"
#include "utilities/file_system.h"

namespace quillmark::app {
namespace {

using testing::ConsoleFixture;
using testing::consoleText;
using testing::TempDir;

// The two literals join into one JSON array whose rows are uneven on purpose. The first has a null
// end_time and no total_pages; the second has a string as its id and no start_url, times or
// version. The list test below shows what is printed for each gap.
const char* const storedSession =
    R"([{"id":4,"crawl_session_id":"690b9b80-4d98cf","start_url":"http://127.0.0.1:8080/","start_time":"2025-11-05T18:46:24Z","end_time":null,"app_version":"26.11.9","crawl_config":"{}"},)"
    R"({"id":"x","crawl_session_id":"690b9c00-aaaaaa","total_pages":12}])";

// Each test builds its own console: a plain ConsoleFixture runs in mock mode, one given
// "fake_engine_full" runs against the fake library. What they share is a temporary directory that
// serves as the output directory.
class CrawlCommandsTest : public ::testing::Test {
protected:
    // An empty file is enough, because the console checks that the database exists and the fake
    // engine answers the queries from its settings, not from this file.
    void touchDatabase() { ASSERT_TRUE(fs::writeFileAtomically(dir.file("crawl.db"), "").ok); }
    TempDir dir;
};

TEST_F(CrawlCommandsTest, CrawlRefusals) {
    ConsoleFixture console;
    EXPECT_EQ(console.answer("crawl"), "Error: No URL provided. Use crawl <url> or set URL with set url <url>\n");
    // The answer is one line of text but several coloured pieces: the command stands in yellow
    // inside a red sentence, which comparing the plain text would not show.
    EXPECT_TRUE(console.has("crawl <url>", colors::yellow));
    EXPECT_TRUE(console.has(" or set URL with ", colors::red));

    // The order of the checks matters here: the missing URL is reported before the missing output
    // directory, and the directory before anything wrong with the form of the URL.
    EXPECT_EQ(console.answer("crawl https://example.com"), "Error: Output directory not set. Use set output-dir\n");
    EXPECT_EQ(console.config().url, "") << "a refused URL is not stored";

    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"crawl example.com", "Error: URL must start with http:// or https://\n"},
        {"crawl HTTPS://EXAMPLE.COM", "Error: URL must start with http:// or https://\n"},
        {"crawl localhost", "Error: Invalid URL format. Must be a valid HTTP or HTTPS URL\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(console.answer(c.command), c.answer) << c.command;
    EXPECT_TRUE(console.has("Error: ", colors::red));
    EXPECT_EQ(console.config().url, "");
}

TEST_F(CrawlCommandsTest, CrawlRefusesAnOutputDirectoryItMayNotWrite) {
    ConsoleFixture console;
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    // The replaced check says no for any path, so the refusal does not depend on the rights of the
    // user running the tests. It stays in place for the second crawl below, which passes because
    // its directory does not exist yet.
    console.handler->setWritabilityCheck([](const std::string&) { return false; });
    EXPECT_EQ(console.answer("crawl https://example.com"),
              "Error: The app does not have permission to write to the output directory. Use set output-dir to "
              "choose it again in the folder browser.\n");
    // A directory that does not exist yet passes this check.
    console.change([&](Configuration& c) { c.outputDir = dir.file("later"); });
    EXPECT_TRUE(console.answer("crawl https://example.com").starts_with("Starting crawl for: https://example.com\n"));
    // The crawl reports back through the manual queue, so its end is seen only while the queue is
    // being run. Waiting here also keeps the crawl from outliving the console.
    ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));
}

// A crawl creates its missing output directory, parents included, or refuses with the reason when
// it cannot; a refused crawl stores no URL and leaves no crawl running.
TEST_F(CrawlCommandsTest, CrawlCreatesAMissingOutputDirectoryOrSaysWhyNot) {
    ConsoleFixture console("fake_engine_full");
    // Three levels, none of which exists, so creating just the last one would fail.
    const std::string nested = dir.file("new/output/folder");
    console.change([&](Configuration& c) { c.outputDir = nested; });
    EXPECT_TRUE(console.answer("crawl https://example.com").starts_with("Starting crawl for: https://example.com\n"));
    EXPECT_TRUE(fs::isDirectory(nested));
    ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));

    // An ordinary file stands where a directory is needed. The cases try a path below it and then
    // the file itself, and both give the system's reason "Not a directory".
    ASSERT_TRUE(fs::writeFileAtomically(dir.file("plain-file"), "x").ok);
    const struct {
        std::string outputDir;
        std::string reason;
    } cases[] = {
        {dir.file("plain-file/crawls"), "Not a directory"},
        {dir.file("plain-file"), "Not a directory"},
    };
    for (const auto& c : cases) {
        console.change([&](Configuration& config) { config.outputDir = c.outputDir; });
        const std::string line =
            "Error: Could not create the output directory " + c.outputDir + ": " + c.reason + ". No crawl was started.\n";
        EXPECT_EQ(console.answer("crawl https://refused.example"), line) << c.outputDir;
        EXPECT_TRUE(console.has(line, colors::red));
        EXPECT_FALSE(console.handler->isCrawlRunning());
        EXPECT_EQ(console.config().url, "https://example.com");
    }
}

// A crawl refused by any check, the last ones included, leaves nothing on disk: its folder is made
// only once every check has passed.
TEST_F(CrawlCommandsTest, ARefusedCrawlMakesNoFolder) {
    ConsoleFixture console("fake_engine_full");
    // A URL the library cannot read, questionable to the console's own check or not.
    console.fake->set("invalid_url", "http://127.0.0.1:99999/");
    const std::string folder = dir.file("new/crawls");
    // The upper limit 4294967295 is 2^32 - 1, the largest 32-bit unsigned number. Converted
    // without a check, -3 would become 4294967293, so negative values have to be refused while
    // they are still signed.
    const struct {
        std::function<void(Configuration&)> setting;
        std::string url;
        std::string refusal;
    } cases[] = {
        {[](Configuration& c) { c.rateLimit = -1; }, "http://127.0.0.1:9/",
         "Error: Rate limit must be 0 or more milliseconds (now -1). No crawl was started.\n"},
        {[](Configuration& c) { c.concurrentRequests = -3; }, "http://127.0.0.1:9/",
         "Error: Concurrent requests must be between 0 and 4294967295 (now -3). No crawl was started.\n"},
        {[](Configuration&) {}, "http://127.0.0.1:99999/",
         "Error: Invalid URL: the Engine library cannot crawl from http://127.0.0.1:99999/. No crawl was started.\n"},
        {[](Configuration&) {}, "example.com", "Error: URL must start with http:// or https://\n"},
        // A sitemap crawl's start URL is asked about up to its path, which is all its refusal
        // depends on.
        {[](Configuration& c) { c.isSitemap = true; }, "http://127.0.0.1:99999/long/sitemap?page=2",
         "Error: Invalid URL: the Engine library cannot crawl from http://127.0.0.1:99999/long/sitemap?page=2. No "
         "crawl was started.\n"},
    };
    for (const auto& c : cases) {
        // Starts again from the defaults for each case and applies the case's own setting last.
        // Without the reset, the rate limit of -1 from the first case would still be there in the
        // later ones and could be what refuses them.
        console.change([&](Configuration& config) {
            config = Configuration();
            config.outputDir = folder;
            c.setting(config);
        });
        EXPECT_EQ(console.answer("crawl " + c.url), c.refusal);
        // The red pieces joined together must equal the refusal, so the whole line is red and
        // nothing else is. This also relies on the output of earlier cases being gone by now.
        std::string redText;
        for (const OutputSegment& segment : console.handler->outputSegments())
            if (segment.color == colors::red) redText += segment.text;
        EXPECT_EQ(redText, c.refusal);
        EXPECT_FALSE(console.handler->isCrawlRunning());
        EXPECT_EQ(console.config().url, "") << "a refused URL is not stored";
        // Looks for the topmost new folder, not the full path: a half-finished creation would
        // leave "new" behind without "new/crawls".
        EXPECT_FALSE(fs::exists(dir.file("new"))) << c.refusal;
    }
    // Checked once for all the cases together: a refused crawl never gets as far as building the
    // library's crawl configuration.
    for (const std::string& call : console.fake->calls()) EXPECT_FALSE(call.starts_with("crawl_config_new")) << call;
}

// Without the library the crawl is only simulated: the console says so when it starts and when it
// ends, and nothing is made on disk.
TEST_F(CrawlCommandsTest, CrawlStartsAMockCrawlAndStoresTheUrl) {
    ConsoleFixture console;
    // The folder does not exist. A crawl through the library would create it, as tested above; a
    // simulated one must not.
    console.change([&](Configuration& c) { c.outputDir = dir.file("new"); });
    // The simulated crawl may already have added its first lines after the answer.
    const std::string missing =
        "Error: The Engine library is not loaded, so this crawl is only simulated and stores nothing.\n";
    // The doubled spaces are skipped and the second address is ignored: the first word after the
    // command is the URL.
    EXPECT_TRUE(console.answer("crawl  https://example.com/start  https://ignored.example")
                    .starts_with("Starting crawl for: https://example.com/start\n" + missing));
    EXPECT_TRUE(console.has(missing, colors::red));
    // The URL is a piece of its own, line break included, which is what lets it have its own
    // weight and colour.
    const auto url = testing::segmentWithText(*console.handler, "https://example.com/start\n");
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->isBold);
    EXPECT_TRUE(url->color == colors::headingTeal);
    EXPECT_EQ(console.config().url, "https://example.com/start");

    ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));
    const std::string text = consoleText(*console.handler);
    EXPECT_NE(text.find("Starting crawl...\nURL: https://example.com/start\n"), std::string::npos) << text;
    const std::string noCrawl =
        "Error: No crawl ran: the Engine library is not loaded, so nothing was fetched or stored.\n";
    // Checking the end of the text fixes the order as well: the simulation's own note comes first,
    // and the red line saying that no crawl ran is the last thing the user sees.
    EXPECT_TRUE(text.ends_with("Note: Running in mock mode. Build Engine library for full functionality.\n" + noCrawl))
        << text;
    EXPECT_TRUE(console.has(noCrawl, colors::red));
    EXPECT_EQ(text.find("Crawl completed"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("new")));

    // Without an argument the stored URL is crawled again.
    EXPECT_TRUE(console.answer("crawl").starts_with("Starting crawl for: https://example.com/start\n"));
    ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));
}

TEST_F(CrawlCommandsTest, QuestionableUrlWarnsAndCrawls) {
    ConsoleFixture console;
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    EXPECT_TRUE(console.answer("crawl https://")
                    .starts_with("Warning: URL format appears questionable, but will attempt crawl\n"
                                 "Starting crawl for: https://\n"));
    EXPECT_TRUE(console.has("Warning: ", colors::yellow));
    ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));
}

TEST_F(CrawlCommandsTest, ASecondCrawlIsRefusedWhileOneRuns) {
    ConsoleFixture console;
    // The delay between the simulated steps keeps the first crawl going while the second command
    // is given; without it the first could be over already and nothing would be refused.
    console.bridge->setMockCrawlStepDelay(std::chrono::milliseconds(50));
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    console.handler->handleCommand("crawl https://one.example");
    EXPECT_TRUE(console.handler->isCrawlRunning());
    // The first crawl's own lines may follow the refusal.
    EXPECT_TRUE(console.answer("crawl https://two.example")
                    .starts_with("Error: A crawl is already running. Wait for it to finish before starting another.\n"));
    // The refusal comes before the new URL is stored, so a later crawl without an argument would
    // still go to the first address.
    EXPECT_EQ(console.config().url, "https://one.example");
    ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));
    // The same command is accepted once the first crawl has ended, which shows that the running
    // state is cleared and that the refusal was about timing, not about the URL.
    EXPECT_TRUE(console.answer("crawl https://two.example").starts_with("Starting crawl for: "));
    ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));
}

TEST_F(CrawlCommandsTest, CrawlThroughTheLibraryShowsItsOutputAndCompletion) {
    ConsoleFixture console("fake_engine_full");
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    console.handler->handleCommand("crawl http://127.0.0.1:9/");
    ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));
    const std::string text = consoleText(*console.handler);
    // The text mixes lines that come from the library during the crawl with the console's own
    // completion message. They are searched for one by one, so their order is not fixed here.
    EXPECT_NE(text.find("page fetched: /index.html\n"), std::string::npos) << text;
    EXPECT_NE(text.find("log.crawl_started\n"), std::string::npos);
    EXPECT_NE(text.find("Crawl completed!\nCrawl data saved to database at: " + dir.path() + "/crawl.db\n"),
              std::string::npos);
    // An error reported by the library appears in red even though the crawl goes on to complete.
    EXPECT_TRUE(console.has("CRAWL ERROR: robots.txt unavailable\n", colors::red));

    // No "list" setting has been made, so this session is the fake's default answer.
    EXPECT_NE(console.answer("list crawls").find("  Session ID:    690b9b80-4d98cf\n"), std::string::npos);
}

TEST_F(CrawlCommandsTest, ListCrawls) {
    ConsoleFixture mock;
    EXPECT_EQ(mock.answer("list crawls"),
              "Error: Output directory is not configured. Use 'set output-dir' command first.\n\n");
    // /data/out is never created: listing needs a configured directory but does not check that it
    // exists. With a directory set, the missing library is the next thing reported.
    mock.change([](Configuration& c) { c.outputDir = "/data/out"; });
    const std::string missing = "Error: The Engine library is not loaded, so stored crawls cannot be listed.\n";
    EXPECT_EQ(mock.answer("list crawls"), missing);
    EXPECT_TRUE(mock.has(missing, colors::red));

    ConsoleFixture console("fake_engine_full");
    // The trailing slash must not be doubled: the expected path is /data/out/crawl.db.
    console.change([](Configuration& c) { c.outputDir = "/data/out/"; });
    console.fake->set("list", storedSession);
    // Missing or unusable values are shown as blanks or zeros and do not drop the row: the null
    // end time is blank, the absent page count is 0, and the id "x", not being a number, gives
    // Crawl #0.
    EXPECT_EQ(console.answer("list crawls"),
              "Querying database: /data/out/crawl.db\n\n"
              "Available Crawls:\n\n"
              "Crawl #4\n"
              "  Session ID:    690b9b80-4d98cf\n"
              "  Start URL:     http://127.0.0.1:8080/\n"
              "  Start Time:    2025-11-05T18:46:24Z\n"
              "  End Time:      \n"
              "  Total Pages:   0\n"
              "  App Version:   26.11.9\n\n"
              "Crawl #0\n"
              "  Session ID:    690b9c00-aaaaaa\n"
              "  Start URL:     \n"
              "  Start Time:    \n"
              "  End Time:      \n"
              "  Total Pages:   12\n"
              "  App Version:   \n\n"
              "Total: 2 crawl(s) found\n\n"
              "Tip: Use export <session_id> [output_type] to export a specific crawl\n"
              "Example: export 690b9b80-4d98cf html-folder\n\n");
    EXPECT_TRUE(console.has("12\n", colors::green));
    EXPECT_TRUE(console.has("690b9b80-4d98cf\n", colors::yellow));

    // Valid JSON of the wrong shape counts as a parse failure: first an object in place of the
    // array, then an array whose elements are not objects.
    console.fake->set("list", R"({"not":"an array"})");
    EXPECT_EQ(console.answer("list crawls"),
              "Querying database: /data/out/crawl.db\n\nError: Failed to parse crawl list JSON\n\n");
    console.fake->set("list", R"([1, 2])");
    EXPECT_TRUE(console.answer("list crawls").ends_with("Error: Failed to parse crawl list JSON\n\n"));
    // Here the library returns no list at all, which is told apart from a list that cannot be
    // read: the message speaks of the database and not of JSON.
    console.fake->set("list_null", "1");
    EXPECT_EQ(console.answer("list crawls"),
              "Querying database: /data/out/crawl.db\n\nError: Failed to list crawls from database\n"
              "The database may not exist or may be inaccessible\n\n");
}

TEST_F(CrawlCommandsTest, ExportRefusalsBeforeTheLibrary) {
    ConsoleFixture console("fake_engine_full");
    EXPECT_EQ(console.answer("export"),
              "Error: Invalid export command format\nUsage: export <session_id> [output_type]\n"
              "Example: export 690b9b80-4d98cf html-folder\n\n");
    // No output directory is set yet, but the type is reported first, so the words of the command
    // are checked before the configuration.
    EXPECT_EQ(console.answer("export 690b9b80-4d98cf pdf"),
              "Error: Invalid output type 'pdf'\n"
              "Valid values are: json, jsonl, xml, csv, csv-flat, html-folder, json-files\n\n");
    EXPECT_EQ(console.answer("export 690b9b80-4d98cf"),
              "Error: Output directory is not configured. Use 'set output-dir' command first.\n\n");

    // With a directory set, the export gets as far as looking for crawl.db, and the diagnostic
    // lines printed on the way become part of the answer.
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    EXPECT_EQ(console.answer("export 690b9b80-4d98cf"),
              "Diagnostic: Checking database file...\nDatabase path: " + dir.path() +
                  "/crawl.db\nError: Database file does not exist or is not accessible\nExpected location: " +
                  dir.path() + "/crawl.db\nMake sure you have run a crawl first to create the database.\n\n");

    touchDatabase();
    console.fake->set("list", storedSession);
    // The stored ID is 690b9b80-4d98cf. The capitals make it a different one, so session IDs are
    // compared with case, unlike the type word in the next test.
    const std::string notFound = console.answer("export 690B9B80-4D98CF");
    EXPECT_TRUE(notFound.ends_with("Diagnostic: Verifying session ID exists in database...\n"
                                   "Error: Session ID '690B9B80-4D98CF' not found in database\n"
                                   "Use list crawls to see available session IDs\n\n"))
        << notFound;
    // The prefix also covers export_crawl_by_id_ffi, so none of the refusals above reached the
    // library's export.
    for (const std::string& call : console.fake->calls()) EXPECT_FALSE(call.starts_with("export_crawl")) << call;
}

TEST_F(CrawlCommandsTest, ExportSucceedsWithAResolvedPath) {
    ConsoleFixture console("fake_engine_full");
    touchDatabase();
    console.change([&](Configuration& c) {
        c.outputDir = dir.path();
        // Differs from the type given in the command, so the test can tell which of the two was
        // used. The word applies to that one export; the later export without a word uses XML
        // again.
        c.outputType = OutputType::xml;
    });
    console.fake->set("list", storedSession);
    // HTML in capitals is accepted as a short form of html-folder. This session has a page count
    // but no start URL, so the diagnostics print "Total Pages: 12" and no start URL line.
    const std::string answer = console.answer("export 690b9c00-aaaaaa HTML");
    EXPECT_EQ(answer, "Diagnostic: Checking database file...\n"
                      "Database path: " + dir.path() + "/crawl.db\n"
                      "  \u2713 Database file exists\n\n"
                      "Diagnostic: Checking output directory...\n"
                      "Output path: " + dir.path() + "\n"
                      "  \u2713 Output directory exists\n\n"
                      "Diagnostic: Verifying session ID exists in database...\n"
                      "  \u2713 Session ID found in database\n"
                      "  Total Pages: 12\n"
                      "\n"
                      "Export: Starting export operation...\n"
                      "Session ID: 690b9c00-aaaaaa\n"
                      "Output type: HTML Folder\n"
                      "Destination: " + dir.path() + "\n\n"
                      "Success: Crawl exported successfully to " + dir.path() + "/report.json\n\n");
    // The path is resolved once, before the export, and the report is written exactly there.
    const auto calls = console.fake->calls();
    // The 5 is the number under which the HTML folder type is handed to the library, the same
    // digit a user may type. Resolving gets the directory, while the export below gets the path
    // that came back, ending in /report.json.
    const auto resolve = std::find(calls.begin(), calls.end(),
                                   "resolve_export_path_ffi(" + dir.path() + "/crawl.db, 690b9c00-aaaaaa, 5, " +
                                       dir.path() + ")");
    const auto exported = std::find(calls.begin(), calls.end(),
                                    "export_crawl_by_id_ffi(" + dir.path() + "/crawl.db, 690b9c00-aaaaaa, 5, " +
                                        dir.path() + "/report.json)");
    // Both checks are needed. If the resolve call were missing, its position would be the end and
    // the comparison would fail; if the export were missing, the comparison would still hold, and
    // only the next check would notice.
    EXPECT_LT(resolve, exported);
    EXPECT_NE(exported, calls.end());
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("resolve"); }),
              1);

    // Without a type word the configured type is used; the digit form works too.
    EXPECT_NE(console.answer("export 690b9b80-4d98cf").find("Output type: XML\n"), std::string::npos);
    EXPECT_NE(console.answer("export 690b9b80-4d98cf 5").find("Output type: HTML Folder\n"), std::string::npos);
    // The reverse of the first export: this session has a start URL in its row, so the line is
    // printed.
    EXPECT_NE(console.answer("export 690b9b80-4d98cf").find("  Start URL: http://127.0.0.1:8080/\n"),
              std::string::npos);
}

TEST_F(CrawlCommandsTest, ExportFailuresAfterThePreChecks) {
    ConsoleFixture console("fake_engine_full");
    touchDatabase();
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    // A failed query is not the same as a session that is not in the list: the latter refuses the
    // export, while this one prints a warning and goes on.
    console.fake->set("list_null", "1");
    console.fake->set("resolve_null", "1");
    const std::string unverified = console.answer("export 690b9b80-4d98cf json");
    EXPECT_NE(unverified.find("Warning: Could not verify session ID (database query failed)\n"
                              "Continuing with export attempt...\n\n"),
              std::string::npos);
    // Not knowing the path does not stop the export. It runs and is reported as completed, with
    // the destination folder named in place of a file.
    EXPECT_TRUE(unverified.ends_with("Warning: Export completed, but the output path could not be resolved.\n"
                                     "Check the destination folder: " + dir.path() + "\n\n"))
        << unverified;
    EXPECT_TRUE(console.has("Warning: ", colors::warningAmber));

    // The two earlier settings stay in force, so a failed export must end in the error text and
    // not in the warning about the path.
    console.fake->set("export_fails", "1");
    const std::string failed = console.answer("export 690b9b80-4d98cf json");
    EXPECT_TRUE(failed.ends_with("Error: Export operation failed\n"
                                 "The Engine library returned a failure code, but all pre-checks passed.\n"
                                 "This could indicate:\n"
                                 "  - An internal database error\n"
                                 "  - Corrupted crawl data\n"
                                 "  - File system write permission issues\n"
                                 "  - Insufficient disk space\n\n"
                                 "Try checking the log file (if configured) for more details.\n\n"
                                 "Export error: disk full\n"))
        << failed << "\n(the library's own error text arrives through the log relay afterwards)";
}

TEST_F(CrawlCommandsTest, ExportWithoutTheLibrary) {
    // Without the library nothing is looked up: the input checks, then the red line.
    ConsoleFixture mock;
    touchDatabase();
    // Neither a library nor an output directory is there, yet the wrong type is what gets
    // reported.
    EXPECT_TRUE(mock.answer("export 690b9b80-4d98cf pdf").starts_with("Error: Invalid output type 'pdf'\n"));
    mock.change([&](Configuration& c) { c.outputDir = dir.path(); });
    const std::string missing = "Error: The Engine library is not loaded, so no crawl can be exported.\n";
    // The database file does exist, and the comparison is exact, so no diagnostic line may come
    // before the error.
    EXPECT_EQ(mock.answer("export 690b9b80-4d98cf"), missing);
    EXPECT_TRUE(mock.has(missing, colors::red));
}

// A library at the library's path that lacks any function of the interface (an older build, or a
// library of another kind) is not loaded: the console says so in red, naming the function, and
// answers as without a library instead of reporting lookups that never happened.
TEST_F(CrawlCommandsTest, ALibraryWithoutEveryFunctionIsNotLoaded) {
    touchDatabase();
    const std::string fakes = QM_FAKE_ENGINE_DIR;
    // The second field is the text expected right after "lacks". For the library of another kind
    // it stops at "and ", which leaves the number of other missing functions open.
    const struct {
        std::string path;
        std::string lacks;
    } cases[] = {
        {fakes + "/libfake_engine_older.so", "the function crawl_url_is_valid\n"},
        {fakes + "/libfake_engine_sparse.so", "the function crawl and 4 other functions of the Engine interface\n"},
        {fakes + "/libfake_other_library.so", "the function crawl_config_new and "},
    };
    for (const auto& c : cases) {
        ConsoleFixture console(ConsoleFixture::LibraryAt{c.path});
        console.handler->showWelcome();
        const std::string notLoaded = "Error: The Engine library could not be loaded: " + c.path + " lacks " + c.lacks;
        const auto& segments = console.handler->outputSegments();
        // Has to stop the test if it fails, because back() on an empty list is undefined. The load
        // error is expected as the last piece of the welcome text.
        ASSERT_FALSE(segments.empty());
        EXPECT_TRUE(segments.back().text.starts_with(notLoaded)) << segments.back().text;
        EXPECT_TRUE(segments.back().color == colors::red);

        console.change([&](Configuration& config) { config.outputDir = dir.path(); });
        EXPECT_EQ(console.answer("list crawls"), "Error: The Engine library is not loaded, so stored crawls cannot be listed.\n");
        EXPECT_EQ(console.answer("export 690b9b80-4d98cf"),
                  "Error: The Engine library is not loaded, so no crawl can be exported.\n");
        // The first library lacks a single function, and still the version is the mock one: a
        // library is used completely or not at all.
        EXPECT_EQ(console.answer("version"), "Quillmark Version: 0.1.0 (Mock Mode)\n");
        console.handler->handleCommand("crawl http://127.0.0.1:9/");
        ASSERT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); }));
        EXPECT_TRUE(consoleText(*console.handler)
                        .ends_with("Error: No crawl ran: the Engine library is not loaded, so nothing was fetched or "
                                   "stored.\n"));
        // The directory is shared by all three cases, so a file left by any earlier one would show
        // up too. With a single expected name, the unspecified order of directory_iterator does
        // not matter.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"crawl.db"}) << "nothing made by the simulated crawl";
    }
}

}  // namespace
}  // namespace quillmark::app
