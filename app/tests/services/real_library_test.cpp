// The bridge and the console against the real libquillmark_lib: the version, a log file that
// cannot be opened (its reason reaches the console through the log relay, and the console refuses
// it), a whole crawl of a local site typed as commands, then listed and exported, crawls whose
// output folder is new, cannot be created, or holds no usable database, crawls refused before
// anything is made on disk, crawls that store no page and say why, a crawl whose process was
// killed, as listed afterwards, start URLs the library cannot read, log files refused however they
// were chosen, and the browser's sandbox warning.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "services/engine_bridge.h"
#include "support/browser_support.h"
#include "support/console_fixture.h"
#include "support/local_server.h"
#include "support/manual_main_queue.h"
#include "support/temp_dir.h"

namespace quillmark::app {
namespace {

#ifdef QM_REAL_ENGINE_PATH

// The library keeps process-wide state (logger, callback) for the life of the process; keep it
// mapped after a bridge closes it, as in the program, so leak checkers see it still held.
void keepLibraryMapped() { ASSERT_NE(dlopen(QM_REAL_ENGINE_PATH, RTLD_NOW | RTLD_NODELETE), nullptr); }

TEST(RealLibrary, AnswersVersionAndRelaysItsLogText) {
    keepLibraryMapped();
    const auto queue = std::make_shared<testing::ManualMainQueue>();
    const auto bridge = EngineBridge::create(QM_REAL_ENGINE_PATH, queue);
    ASSERT_TRUE(bridge->isLibraryLoaded());
    std::string console;
    bridge->setOutputCallback([&](const std::string& text, ConsoleColor) { console += text; });

    EXPECT_EQ(bridge->getVersion(), "26.11.9");
    EXPECT_FALSE(bridge->setLogFile("/nonexistent-folder/crawler.log"));
    queue->runPending();
    EXPECT_TRUE(console.starts_with("Could not open log file /nonexistent-folder/crawler.log: ")) << console;
    EXPECT_TRUE(console.ends_with("\n"));
    EXPECT_TRUE(bridge->setLogFile(""));
}

std::string page(const std::string& title, const std::string& links) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1><p>" + links + "</p></body></html>";
}

// The value printed after `label` on its line of the console text, or empty.
std::string valueAfter(const std::string& text, const std::string& label) {
    const size_t start = text.find(label);
    if (start == std::string::npos) return "";
    const size_t from = start + label.size();
    return text.substr(from, text.find('\n', from) - from);
}

// Three linked pages.
void serveSite(test_support::LocalServer& site) {
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/about\">About</a> <a href=\"/contact\">Contact</a>"), "text/html");
    });
    site.server().Get("/about", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("About", "<a href=\"/\">Home</a>"), "text/html");
    });
    site.server().Get("/contact", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Contact", "<a href=\"/about\">About</a>"), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();
}

// Types `crawl <url>` into a console over the real library and waits for the crawl to end;
// returns the console's text.
std::string crawlThroughConsole(testing::ConsoleFixture& console, const std::string& url) {
    console.handler->handleCommand("crawl " + url);
    EXPECT_TRUE(console.queue->runUntil([&] { return !console.handler->isCrawlRunning(); },
                                        std::chrono::seconds(90)));
    console.queue->runPending();
    return testing::consoleText(*console.handler);
}

TEST(RealLibrary, CrawlOfALocalSiteIsShownListedAndExported) {
    keepLibraryMapped();
    test_support::LocalServer site;
    serveSite(site);
    testing::TempDir dir;
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    ASSERT_TRUE(console.bridge->isLibraryLoaded());
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    const std::string db = dir.file("crawl.db");

    const std::string crawlText = crawlThroughConsole(console, site.url("/"));

    // The run's own progress lines come through the standard-output pipe, the library's through
    // the log relay, all before the completion lines.
    const size_t completed = crawlText.find("\nCrawl completed!\nCrawl data saved to database at: " + db + "\n"
                                            "\nUse 'list crawls' to see all crawls, then 'export <session_id> "
                                            "[type]' to generate output\n");
    ASSERT_NE(completed, std::string::npos) << crawlText;
    for (const std::string& line : {"Setting database path to: " + db + "\n",
                                    std::string("Database path configured successfully\n"),
                                    std::string("Audit profile set to: full\n"), std::string("Starting crawl...\n\n"),
                                    "Starting crawl of " + site.url("/") + "...\n",
                                    std::string("Stack processing complete. Total pages analyzed: 3\n"),
                                    "Crawl data saved to: " + db + "\n"}) {
        const size_t at = crawlText.find(line);
        EXPECT_NE(at, std::string::npos) << line << "in:\n" << crawlText;
        EXPECT_LT(at, completed) << line;
    }
    // The library's colour codes became console colours.
    EXPECT_TRUE(console.has("Crawl completed successfully!", ConsoleColor::rgb(0.3, 1.0, 0.5)));

    const std::string list = console.answer("list crawls");
    const std::string sessionId = valueAfter(list, "  Session ID:    ");
    EXPECT_TRUE(std::regex_match(sessionId, std::regex("[0-9a-f]+-[0-9a-f]{6}"))) << list;
    EXPECT_TRUE(list.starts_with("Querying database: " + db + "\n\nAvailable Crawls:\n\nCrawl #1\n")) << list;
    EXPECT_EQ(valueAfter(list, "  Start URL:     "), site.url("/"));
    EXPECT_EQ(valueAfter(list, "  Total Pages:   "), "3");
    EXPECT_EQ(valueAfter(list, "  App Version:   "), "26.11.9");
    EXPECT_FALSE(valueAfter(list, "  End Time:      ").empty());
    EXPECT_NE(list.find("Total: 1 crawl(s) found\n"), std::string::npos);
    EXPECT_NE(crawlText.find("Crawl completed successfully! Crawl ID: " + sessionId + "\n"), std::string::npos);

    const std::string report = dir.file("127_0_0_1_" + std::to_string(site.port()) + ".json");
    const std::string exported = console.answer("export " + sessionId + " json");
    EXPECT_NE(exported.find("  \u2713 Session ID found in database\n  Total Pages: 3\n  Start URL: " + site.url("/")),
              std::string::npos)
        << exported;
    EXPECT_TRUE(exported.ends_with("Output type: JSON\nDestination: " + dir.path() +
                                   "\n\nSuccess: Crawl exported successfully to " + report + "\n\n"))
        << exported;
    std::ifstream file(report);
    const auto written = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(written.is_object()) << report;
    std::set<std::string> urls;
    for (const auto& entry : written.value("pages", nlohmann::json::array())) urls.insert(entry.value("url", ""));
    EXPECT_EQ(urls, (std::set<std::string>{site.url("/"), site.url("/about"), site.url("/contact")}));

    // Every export names what it wrote. The HTML folder's name is taken by the first export, so
    // the second gets a timestamped one; the per-page JSON folder is written again in place.
    const std::string stem = dir.file("127_0_0_1_" + std::to_string(site.port()));
    const auto printedPath = [&](const std::string& type) {
        const std::string answer = console.answer("export " + sessionId + " " + type);
        const std::string path = valueAfter(answer, "Success: Crawl exported successfully to ");
        EXPECT_FALSE(path.empty()) << answer;
        return path;
    };
    const std::string firstFolder = printedPath("html-folder");
    EXPECT_EQ(firstFolder, stem);
    const std::string secondFolder = printedPath("html-folder");
    EXPECT_TRUE(std::regex_match(secondFolder, std::regex(std::regex_replace(stem, std::regex("\\."), "\\.") +
                                                          "_[0-9]+")))
        << secondFolder;
    for (const std::string& folder : {firstFolder, secondFolder}) {
        std::ifstream index(folder + "/index.html");
        const std::string html((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
        EXPECT_NE(html.find(site.url("/about")), std::string::npos) << folder;
    }
    EXPECT_EQ(printedPath("json-files"), stem);
    EXPECT_EQ(printedPath("json-files"), stem);
    size_t pageFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(stem)) pageFiles += entry.path().extension() == ".json";
    EXPECT_EQ(pageFiles, 3U);
    for (const std::string type : {"jsonl", "xml", "csv", "csv-flat"}) {
        const std::string path = printedPath(type);
        EXPECT_TRUE(path.starts_with(stem + ".") || path.starts_with(stem + "_flat.")) << path;
        EXPECT_GT(std::filesystem::file_size(path), 0U) << type;
    }
}

// An output directory that does not exist yet is created, parents included, and the crawl stores
// its session there.
TEST(RealLibrary, CrawlIntoANewFolderCreatesItAndStoresTheSession) {
    keepLibraryMapped();
    test_support::LocalServer site;
    serveSite(site);
    testing::TempDir dir;
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    const std::string folder = dir.file("new/crawls");
    console.change([&](Configuration& c) { c.outputDir = folder; });

    const std::string text = crawlThroughConsole(console, site.url("/"));
    EXPECT_NE(text.find("\nCrawl completed!\nCrawl data saved to database at: " + folder + "/crawl.db\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Failed to initialize database"), std::string::npos) << text;
    const std::string list = console.answer("list crawls");
    EXPECT_EQ(valueAfter(list, "  Total Pages:   "), "3") << list;
}

// A folder that cannot be created refuses the crawl before the library is called.
TEST(RealLibrary, CrawlIntoAFolderThatCannotBeCreatedIsRefused) {
    keepLibraryMapped();
    testing::TempDir dir;
    std::ofstream(dir.file("plain-file")) << "x";
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    const std::string folder = dir.file("plain-file/crawls");
    console.change([&](Configuration& c) { c.outputDir = folder; });

    const std::string text = crawlThroughConsole(console, "http://127.0.0.1:1/");
    const std::string refusal =
        "Error: Could not create the output directory " + folder + ": Not a directory. No crawl was started.\n";
    EXPECT_TRUE(text.ends_with("> crawl http://127.0.0.1:1/\n" + refusal)) << text;
    EXPECT_TRUE(console.has(refusal, colors::red));
}

// The folder is there but the database in it cannot be opened (its name is taken by a folder): the
// library still crawls, logs the failure, and never calls the crawl a success; the program says
// that nothing was stored.
TEST(RealLibrary, CrawlThatStoresNoSessionIsNotReportedAsSaved) {
    keepLibraryMapped();
    test_support::LocalServer site;
    serveSite(site);
    testing::TempDir dir;
    std::filesystem::create_directory(dir.file("crawl.db"));
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    const std::string db = dir.file("crawl.db");
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });

    const std::string text = crawlThroughConsole(console, site.url("/"));
    EXPECT_NE(text.find("Failed to initialize database: unable to open database file\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Stack processing complete. Total pages analyzed: 3\n"), std::string::npos) << text;
    EXPECT_TRUE(console.has("Error during crawl: nothing was stored: the crawl database could not be opened at " + db,
                            ConsoleColor::rgb(1.0, 0.3, 0.3)))
        << text;
    EXPECT_EQ(text.find("Crawl completed successfully!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Crawl completed!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Crawl data saved to"), std::string::npos) << text;
    EXPECT_TRUE(console.has(
        "\nError: Crawl finished, but no new crawl session was stored in the database at: " + db + "\n", colors::red))
        << text;
}

// The start URL refuses connections: the library opens a session, stores no page and logs why.
TEST(RealLibrary, CrawlThatStoresNoPageIsAFailureWithItsReason) {
    keepLibraryMapped();
    testing::TempDir dir;
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });

    const std::string text = crawlThroughConsole(console, "http://127.0.0.1:1/");
    EXPECT_EQ(text.find("Crawl completed!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Crawl completed successfully!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Crawl data saved to database at"), std::string::npos) << text;
    const std::string failure = "Error: Crawl failed: no page of http://127.0.0.1:1/ was stored. Reason: Error "
                                "analyzing page http://127.0.0.1:1/: Network request failed for http://127.0.0.1:1/: ";
    std::string redText;
    for (const OutputSegment& segment : console.handler->outputSegments())
        if (segment.color == colors::red) redText += segment.text;
    EXPECT_NE(redText.find("\n" + failure), std::string::npos) << text;
    EXPECT_TRUE(redText.ends_with("Couldn't connect to server\n")) << redText;
}

// The start URL is disallowed by robots.txt: the library records it as blocked, which is no page,
// and the console's failure line gives that as the reason.
TEST(RealLibrary, StartUrlDisallowedByRobotsTxtFailsWithThatReason) {
    keepLibraryMapped();
    test_support::LocalServer site;
    site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nDisallow: /\n", "text/plain");
    });
    serveSite(site);
    testing::TempDir dir;
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });

    const std::string text = crawlThroughConsole(console, site.url("/"));
    EXPECT_EQ(text.find("Crawl completed!"), std::string::npos) << text;
    EXPECT_TRUE(console.has("\nError: Crawl failed: no page of " + site.url("/") +
                                " was stored. Reason: Error during crawl: the start URL is disallowed by robots.txt\n",
                            colors::red))
        << text;
    EXPECT_EQ(valueAfter(console.answer("list crawls"), "  Total Pages:   "), "0");
}

#ifdef QM_CRAWL_PROCESS_PATH

// Pages without end, each answered after a pause, so a crawl is still running when it is killed.
void serveEndlessSlowSite(test_support::LocalServer& site) {
    site.server().Get(R"(/p/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const long n = std::stol(req.matches[1]);
        const std::string links = "<a href=\"/p/" + std::to_string(n + 1) + "\">next</a> <a href=\"/p/" +
                                  std::to_string(n + 2) + "\">after</a>";
        res.set_content(page("Page " + std::to_string(n), links), "text/html");
    });
    site.start();
}

// A crawl whose process is killed never writes its end: the console lists it with the pages it
// stored, the same pages its export holds, not 0.
TEST(RealLibrary, CrawlKilledMidwayIsListedWithThePagesItStored) {
    keepLibraryMapped();
    test_support::LocalServer site;
    serveEndlessSlowSite(site);
    testing::TempDir dir;
    const std::string db = dir.file("crawl.db");
    const std::string url = site.url("/p/0");

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(QM_CRAWL_PROCESS_PATH), const_cast<char*>(url.c_str()),
                               const_cast<char*>(db.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, QM_CRAWL_PROCESS_PATH, &quiet, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);

    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    const auto storedSoFar = [&] {
        const std::string pages = valueAfter(console.answer("list crawls"), "  Total Pages:   ");
        return pages.empty() ? 0L : std::stol(pages);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (storedSoFar() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const std::string list = console.answer("list crawls");
    EXPECT_EQ(valueAfter(list, "  End Time:      "), "") << list;
    const std::string total = valueAfter(list, "  Total Pages:   ");
    ASSERT_FALSE(total.empty()) << list;
    EXPECT_GE(std::stol(total), 5) << list;

    const std::string sessionId = valueAfter(list, "  Session ID:    ");
    const std::string exported = console.answer("export " + sessionId + " json");
    EXPECT_NE(exported.find("  Total Pages: " + total + "\n"), std::string::npos) << exported;
    std::ifstream file(valueAfter(exported, "Success: Crawl exported successfully to "));
    const auto written = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(written.is_object()) << exported;
    EXPECT_EQ(std::to_string(written.value("pages", nlohmann::json::array()).size()), total);
}

#endif

// Runs the test body in another working directory and returns to the old one.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

// Settings the library cannot take refuse the crawl before its folder is made, so nothing is left
// on disk; "~" is no shorthand here, and a refused crawl makes no folder of that name either.
TEST(RealLibrary, ACrawlRefusedByItsSettingsLeavesNothingOnDisk) {
    keepLibraryMapped();
    testing::TempDir dir;
    const WorkingDirectory inDir(dir.path());
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    for (const std::string& folder : {dir.file("new/crawls"), std::string("~/x")}) {
        console.answer("set output-dir " + folder);
        EXPECT_EQ(console.answer("set rate-limit -1"), "Rate limit set to: -1\n");
        const std::string refusal = "Error: Rate limit must be 0 or more milliseconds (now -1). No crawl was started.\n";
        EXPECT_EQ(console.answer("crawl http://127.0.0.1:1/"), refusal);
        EXPECT_TRUE(console.has(refusal, colors::red));
        EXPECT_FALSE(console.handler->isCrawlRunning());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << folder;
    }
    console.answer("set rate-limit 0");
    console.answer("set concurrent-requests 5000000000");
    EXPECT_EQ(console.answer("crawl http://127.0.0.1:1/"),
              "Error: Concurrent requests must be between 0 and 4294967295 (now 5000000000). No crawl was started.\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A start URL the library cannot crawl from is refused before anything is made for its crawl, also
// one the console's own check lets through with a warning, and one too long for a server to take.
TEST(RealLibrary, AStartUrlTheLibraryCannotReadLeavesNothingOnDisk) {
    keepLibraryMapped();
    testing::TempDir dir;
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    console.answer("set output-dir " + dir.file("crawls"));
    const auto libraryRefusal = [](const std::string& url) {
        return "Error: Invalid URL: the Engine library cannot crawl from " + url + ". No crawl was started.\n";
    };
    const std::string tooLong = "http://127.0.0.1:1/" + std::string(8981, 'a');
    ASSERT_EQ(tooLong.size(), 9000u);
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:99999/", libraryRefusal("http://127.0.0.1:99999/")},
        {"http://", libraryRefusal("http://")},
        {"http://[::1", libraryRefusal("http://[::1")},
        {tooLong, libraryRefusal(tooLong)},
        // The console's own check refuses it first.
        {"ftp://www.example.com/", "Error: URL must start with http:// or https://\n"},
    };
    for (const auto& [url, refusal] : cases) {
        EXPECT_EQ(console.answer("crawl " + url), refusal);
        std::string redText;
        for (const OutputSegment& segment : console.handler->outputSegments())
            if (segment.color == colors::red) redText += segment.text;
        EXPECT_EQ(redText, refusal);
        EXPECT_FALSE(console.handler->isCrawlRunning());
        EXPECT_EQ(console.config().url, "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << url.substr(0, 40);
    }
}

// A sitemap crawl reads a start URL of any length, so the console starts it; one whose host the
// library cannot read is still refused.
TEST(RealLibrary, ASitemapCrawlStartsFromALongUrl) {
    keepLibraryMapped();
    testing::TempDir dir;
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    console.change([&](Configuration& c) {
        c.outputDir = dir.file("crawls");
        c.isSitemap = true;
    });
    const std::string refused = "http://127.0.0.1:99999/" + std::string(9000, 'a');
    EXPECT_EQ(console.answer("crawl " + refused),
              "Error: Invalid URL: the Engine library cannot crawl from " + refused + ". No crawl was started.\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    const std::string url = "http://127.0.0.1:1/" + std::string(9000, 'a');
    const std::string text = crawlThroughConsole(console, url);
    EXPECT_NE(text.find("Starting crawl for: " + url + "\n"), std::string::npos) << text.substr(0, 400);
    EXPECT_TRUE(std::filesystem::exists(dir.file("crawls/crawl.db")));
}

// A log file the library cannot open (a missing folder, or a folder) is refused in red; the
// library's own line gives the reason, and the old log file stays in the settings and in use.
TEST(RealLibrary, ALogFileThatCannotBeOpenedIsRefusedAndTheOldOneStays) {
    keepLibraryMapped();
    testing::TempDir dir;
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    const std::string log = dir.file("crawler.log");
    EXPECT_EQ(console.answer("set log-file " + log), "Log file set to: " + log + "\n");

    for (const auto& [path, reason] : {std::pair{std::string("/proc/nope/x.log"), "No such file or directory"},
                                       std::pair{dir.path(), "Is a directory"}}) {
        const std::string refusal = "Error: Could not open log file " + path + ". The log file setting was not changed.\n";
        EXPECT_EQ(console.answer("set log-file " + path),
                  refusal + "Could not open log file " + path + ": " + reason + "\n");
        EXPECT_TRUE(console.has(refusal, colors::red));
        EXPECT_EQ(console.config().logFile, log);
    }
    EXPECT_NE(console.answer("show config").find("  Log File: " + log + "\n"), std::string::npos);

    // The library still writes to the old file.
    console.change([&](Configuration& c) { c.outputDir = dir.file("out"); });
    crawlThroughConsole(console, "http://127.0.0.1:1/");
    std::ifstream file(log);
    const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("Starting crawl of http://127.0.0.1:1/"), std::string::npos) << logged;
    EXPECT_TRUE(console.manager->changeLogFile(""));
}

// A log file the library cannot open is refused in red however it was chosen: remembered from an
// earlier run, read by `load` (the rest of the file is taken), or picked in the File menu. The
// old setting stays each time, and the library's own line gives the reason.
TEST(RealLibrary, ALogFileRememberedLoadedOrPickedInTheMenuIsRefusedInRed) {
    keepLibraryMapped();
    testing::TempDir dir;
    const auto refusal = [](const std::string& path) {
        return "Error: Could not open log file " + path + ". The log file setting was not changed.\n";
    };
    const auto reason = [](const std::string& path) {
        return "Could not open log file " + path + ": No such file or directory\n";
    };
    const std::string saved = dir.file("gone/saved.log");
    testing::ConsoleFixture console(
        testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH, {{"SavedLogFile", saved}}});
    console.handler->showWelcome();
    console.queue->runPending();
    const std::string start = testing::consoleText(*console.handler);
    EXPECT_TRUE(start.ends_with(refusal(saved) + reason(saved))) << start;
    EXPECT_TRUE(console.has(refusal(saved), colors::red));
    EXPECT_EQ(console.config().logFile, "");

    const std::string log = dir.file("crawler.log");
    EXPECT_EQ(console.answer("set log-file " + log), "Log file set to: " + log + "\n");
    Configuration fromFile;
    fromFile.url = "https://loaded.example/";
    fromFile.logFile = dir.file("gone/loaded.log");
    const std::string settings = dir.file("settings.json");
    std::ofstream(settings) << encodeConfiguration(fromFile);
    EXPECT_EQ(console.answer("load " + settings),
              refusal(fromFile.logFile) + "Configuration loaded from: " + settings + "\n" + reason(fromFile.logFile));
    EXPECT_TRUE(console.has(refusal(fromFile.logFile), colors::red));
    EXPECT_EQ(console.config().url, "https://loaded.example/");
    EXPECT_EQ(console.config().logFile, log);

    // The File menu's two ways to a log file.
    const std::string picked = dir.file("gone/picked.log");
    console.panels->answer(picked);
    console.handler->clearOutput();
    console.manager->selectLogFile();
    console.queue->runPending();
    EXPECT_EQ(testing::consoleText(*console.handler), refusal(picked) + reason(picked));
    console.change([&](Configuration& c) { c.url = ""; });
    console.panels->answer(settings);
    console.handler->clearOutput();
    console.manager->loadConfiguration();
    console.queue->runPending();
    EXPECT_EQ(testing::consoleText(*console.handler), refusal(fromFile.logFile) + reason(fromFile.logFile));
    EXPECT_EQ(console.config().url, "https://loaded.example/");
    EXPECT_EQ(console.config().logFile, log);
    EXPECT_TRUE(console.manager->changeLogFile(""));
}

// As root the browser runs without its sandbox; the warning that says so reaches the console, not
// only the log file.
TEST(RealLibrary, TheBrowsersSandboxWarningReachesTheConsole) {
    if (::access(test_support::CHROMIUM_PATH, X_OK) != 0)
        GTEST_SKIP() << "Chromium is not installed at " << test_support::CHROMIUM_PATH
                     << " (scripts/setup installs it); this test needs a real headless browser";
    keepLibraryMapped();
    test_support::LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "no links"), "text/html");
    });
    site.start();
    testing::TempDir dir;
    testing::ConsoleFixture console(testing::ConsoleFixture::LibraryAt{QM_REAL_ENGINE_PATH});
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    EXPECT_EQ(console.answer("set spa true"), "SPA mode set to: Yes\n");

    const std::string text = crawlThroughConsole(console, site.url("/"));
    EXPECT_NE(text.find("\nCrawl completed!\n"), std::string::npos) << text;
    const std::string warning = "Running as root: the headless browser is started without its sandbox (--no-sandbox)\n";
    if (::geteuid() == 0)
        EXPECT_NE(text.find(warning), std::string::npos) << text;
    else
        EXPECT_EQ(text.find("sandbox"), std::string::npos) << text;
}

#endif

}  // namespace
}  // namespace quillmark::app
