// Tests of the crawl run against fake engine libraries: the settings handed over in their fixed
// order, the live output of a crawl that prints and logs from another thread, the completion
// lines, the failure paths, and the simulated crawl of mock mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/crawler_executor.h"
#include "services/engine_bridge.h"
#include "support/fake_engine.h"
#include "support/manual_main_queue.h"
#include "support/temp_dir.h"

namespace quillmark::app {
namespace {

using testing::FakeEngine;
using testing::ManualMainQueue;
using testing::TempDir;

// Runs crawls through EngineBridge::runCrawl on a fake engine library and compares three records:
// the calls the fake noted, the text and colours that reached the output callback, and what went
// to the real standard output. A test sets the fake's behaviour by string keys, opens a bridge on
// its path and calls crawlAndWait, which pumps the manual queue until the completion handler has
// run. Received text adds up in the fixture across crawls, so a test that runs several clears what
// it compares.
class CrawlRunTest : public ::testing::Test {
protected:
    // The callback captures the fixture, so it may run only while the fixture lives. Tests hold
    // the bridge as a local of the test body, which ends before the fixture does.
    std::shared_ptr<EngineBridge> open(const std::string& path) {
        auto bridge = EngineBridge::create(path, queue);
        // Joining the text by colour lets a test search for a message however it was cut into
        // deliveries, while pieces keeps each delivery for tests that count them. No lock guards
        // these members, so the tests rely on deliveries arriving on the thread that pumps the
        // queue.
        bridge->setOutputCallback([this](const std::string& text, ConsoleColor color) {
            (color == colors::red ? redText : color == colors::white ? whiteText : otherText) += text;
            pieces.push_back({text, color});
        });
        return bridge;
    }

    // Runs the crawl and waits for its completion on the (test) main thread.
    void crawlAndWait(EngineBridge& bridge, const Configuration& config) {
        bool completed = false;
        bridge.runCrawl(config, [&] { completed = true; });
        // A fatal assertion returns from this helper only, so after a timeout the calling test
        // still goes on to its own checks.
        ASSERT_TRUE(queue->runUntil([&] { return completed; }));
        // Drains what is still queued once the completion has run, so that late output is in the
        // strings before the test reads them.
        queue->runPending();
    }

    Configuration configFor(const std::string& outputDir) {
        Configuration config;
        config.url = "http://127.0.0.1:9/";
        // The expected database path follows from this folder: it is the folder plus /crawl.db.
        config.outputDir = outputDir;
        return config;
    }

    // Shared with the bridges that open() creates, so pumping it here runs the work they post.
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::string whiteText, redText, otherText;
    std::vector<std::pair<std::string, ConsoleColor>> pieces;
    TempDir dir;
};

TEST_F(CrawlRunTest, HandsTheSettingsOverInTheirFixedOrder) {
    FakeEngine fake("fake_engine_full");
    const auto bridge = open(fake.path());
    // The trailing slash must not be doubled: the path expected below has a single slash before
    // crawl.db.
    Configuration config = configFor(dir.path() + "/");
    config.concurrentRequests = 7;
    config.rateLimit = 250;
    config.spa = true;
    config.locale = "de-DE";
    config.device = "mobile";
    config.auditProfile = "quick";
    config.useAnthropicAnalyzer = true;  // no key: use and model only
    config.openaiApiKey = "ignored";     // provider off: no call at all
    config.useDeepseekAnalyzer = true;
    config.deepseekApiKey = "dk";
    config.deepseekModel = "dm";
    crawlAndWait(*bridge, config);

    const std::string db = dir.path() + "/crawl.db";
    // Comparing the whole list makes a missing, extra or misplaced call fail. Settings left unset
    // differ: max pages is still handed over, as null, while no set_user_agent call appears. The
    // stored crawls are listed once before the config is made and once after the crawl, and the
    // config is freed last.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "set_logging_callback",
                                "set_db_path(" + db + ")",
                                "list_all_crawls_ffi(" + db + ")",
                                "crawl_config_new(http://127.0.0.1:9/)",
                                "set_concurrent_requests(7)",
                                "set_rate_limit(250)",
                                "set_spa(1)",
                                "set_is_sitemap(0)",
                                "set_disable_external_links(0)",
                                "set_locale(de-DE)",
                                "set_device(mobile)",
                                "set_audit_profile(quick)",
                                "set_max_pages(null)",
                                "set_use_anthropic(1)",
                                "set_anthropic_model(claude-3-5-sonnet-20241022)",
                                "set_use_deepseek(1)",
                                "set_deepseek_api_key(dk)",
                                "set_deepseek_model(dm)",
                                "crawl(http://127.0.0.1:9/)",
                                "list_all_crawls_ffi(" + db + ")",
                                "crawl_free",
                            }));
}

TEST_F(CrawlRunTest, ShowsWhatTheCrawlPrintsAndLogsFromAnotherThread) {
    FakeEngine fake("fake_engine_full");
    const auto bridge = open(fake.path());
    Configuration config = configFor(dir.path());
    config.userAgent = "QuillBot/1.0";

    ::testing::internal::CaptureStdout();
    // The bridge's capture nests inside the one gtest has just started: text printed while the
    // crawl runs goes to the callback, and what is printed outside that span stays in gtest's
    // capture.
    crawlAndWait(*bridge, config);
    const std::string realStdout = ::testing::internal::GetCapturedStdout();

    const std::string db = dir.path() + "/crawl.db";
    // Each line is searched on its own, so the test does not depend on how printed and logged text
    // interleave. The accented line checks that a two-byte UTF-8 character survives the trip.
    for (const std::string& line : {
             "Setting database path to: " + db + "\n",
             std::string("Database path configured successfully\n"),
             std::string("Configuring crawl settings...\n"),
             std::string("Audit profile set to: full\n"),
             std::string("Starting crawl...\n\n"),
             std::string("page fetched: /index.html\n"),
             std::string("caf\xC3\xA9 done\n"),
             std::string("log.crawl_started\n"),
             "\nCrawl completed!\nCrawl data saved to database at: " + db + "\n",
             std::string("\nUse 'list crawls' to see all crawls, then 'export <session_id> [type]' to generate "
                         "output\n"),
         })
        EXPECT_NE(whiteText.find(line), std::string::npos) << line << "in:\n" << whiteText;
    // Exact equality also proves that a successful end adds no red text of its own.
    EXPECT_EQ(redText, "CRAWL ERROR: robots.txt unavailable\n");
    const auto calls = fake.calls();
    // A user agent that is set does produce a call, unlike the unset one in the test of the fixed
    // order.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set_user_agent(QuillBot/1.0)"), calls.end());

    // Lines printed before the capture started, or after it ended, reach only the real output.
    EXPECT_EQ(whiteText.find("Starting Engine crawl with configuration:"), std::string::npos);
    EXPECT_NE(realStdout.find("Starting Engine crawl with configuration:\n  URL: http://127.0.0.1:9/\n  Output Dir: " +
                              dir.path() + "\n  Audit Profile: full\n"),
              std::string::npos);
    EXPECT_NE(realStdout.find("Crawl function returned, calling completion handler\n"), std::string::npos);
    // By the time the completion has run, the standard streams must be back in place.
    EXPECT_FALSE(bridge->capture().isActive());
}

TEST_F(CrawlRunTest, ACrawlThatStoredNoSessionEndsWithARedFailureLine) {
    FakeEngine fake("fake_engine_full");
    fake.set("crawl_stores_nothing", "1");
    const auto bridge = open(fake.path());
    crawlAndWait(*bridge, configFor(dir.path()));
    EXPECT_EQ(whiteText.find("Crawl completed!"), std::string::npos);
    // Searched for rather than compared whole, since the crawl's own error lines arrive in red
    // too.
    EXPECT_NE(redText.find("\nError: Crawl finished, but no new crawl session was stored in the database at: " +
                           dir.path() + "/crawl.db\n"),
              std::string::npos)
        << redText;
}

TEST_F(CrawlRunTest, ACrawlThatStoredNoPageEndsWithTheFirstErrorInRed) {
    FakeEngine fake("fake_engine_full");
    fake.set("crawl_start_fails", "1");
    const auto bridge = open(fake.path());
    crawlAndWait(*bridge, configFor(dir.path()));
    EXPECT_EQ(whiteText.find("Crawl completed!"), std::string::npos) << whiteText;
    EXPECT_EQ(whiteText.find("Crawl data saved"), std::string::npos) << whiteText;
    // The failure must be the last red text, after whatever the crawl itself reported in red.
    EXPECT_TRUE(redText.ends_with("\nError: Crawl failed: no page of http://127.0.0.1:9/ was stored. Reason: Error "
                                  "analyzing page /: connection refused\n"))
        << redText;

    // The next crawl that stores pages is a success again, and an error from the crawl before
    // is not carried over.
    fake.set("crawl_start_fails", "");
    // Without clearing, the first crawl's failure line would still be found by the checks on the
    // second.
    redText.clear();
    whiteText.clear();
    // Puts the fake's list back to no sessions, the state from which a session stored by the
    // second crawl is new.
    fake.set("list", "[]");
    crawlAndWait(*bridge, configFor(dir.path()));
    EXPECT_NE(whiteText.find("\nCrawl completed!\n"), std::string::npos) << whiteText;
    EXPECT_EQ(redText.find("Crawl failed"), std::string::npos) << redText;
    // An empty optional means that no error is left over to be named as the reason of a later
    // crawl.
    EXPECT_EQ(bridge->takeLibraryErrors().first, std::nullopt);
}

// Pages were stored, but the library ended the crawl with an error (pages it could not store):
// the crawl is not reported as completed, and its end line says why, in red.
TEST_F(CrawlRunTest, ACrawlThatLostPagesEndsWithTheLibrarysReasonInRed) {
    FakeEngine fake("fake_engine_full");
    fake.set("crawl_loses_pages", "1");
    const auto bridge = open(fake.path());
    crawlAndWait(*bridge, configFor(dir.path()));
    EXPECT_EQ(whiteText.find("Crawl completed!"), std::string::npos) << whiteText;
    // Unlike the failure with no page at all, this line names the database, because part of the
    // crawl can be read there.
    EXPECT_TRUE(redText.ends_with("\nError: Crawl did not complete; what it stored is in the database at: " +
                                  dir.path() + "/crawl.db. Reason: Error during crawl: 2 pages could not be stored\n"))
        << redText;
}

TEST_F(CrawlRunTest, FailuresBeforeTheCrawl) {
    FakeEngine fake("fake_engine_full");
    fake.set("config_new_null", "1");
    // Two failures in one run: a refused database path only warns and the run goes on, while a
    // null config ends it. The completion handler must still fire, or crawlAndWait would time out.
    fake.set("set_db_path_result", "0");
    const auto bridge = open(fake.path());
    crawlAndWait(*bridge, configFor(dir.path()));
    EXPECT_NE(whiteText.find("Warning: Failed to set database path, using default location\n"), std::string::npos);
    EXPECT_NE(whiteText.find("Error: Failed to create crawl config\n"), std::string::npos);
    const auto calls = fake.calls();
    // The prefix matches crawl_config_new, crawl(...) and crawl_free but not list_all_crawls_ffi,
    // so a count of 1 leaves room for the config call alone.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("crawl"); }), 1)
        << "only crawl_config_new; no crawl and no crawl_free";
}

// A library without the crawl function is not loaded at all: its crawl is only simulated, which
// ends saying that no crawl ran, and nothing reaches the library.
TEST_F(CrawlRunTest, ALibraryThatCannotCrawlRunsNoCrawl) {
    FakeEngine fake("fake_engine_sparse");
    const auto bridge = open(fake.path());
    // The simulation pauses between its steps; a short delay keeps the test quick.
    bridge->setMockCrawlStepDelay(std::chrono::milliseconds(1));
    crawlAndWait(*bridge, configFor(dir.path()));
    EXPECT_EQ(redText, "Error: No crawl ran: the Engine library is not loaded, so nothing was fetched or stored.\n");
    // Not even the logging callback is registered, which is the first call a complete library
    // receives.
    EXPECT_EQ(fake.calls(), std::vector<std::string>{});
}

TEST_F(CrawlRunTest, RefusesSettingsTheLibraryCannotHold) {
    FakeEngine fake("fake_engine_full");
    const auto bridge = open(fake.path());
    // Each case breaks one setting and keeps the other acceptable, so the message can only come
    // from the broken one. The upper limit is the largest 32-bit unsigned value: 5000000000 cut to
    // 32 bits would silently become 705032704, which is why the fields here are 64 bits wide.
    const struct {
        int64_t concurrent;
        int64_t rate;
        const char* message;
    } cases[] = {
        {-1, 0, "Error: Concurrent requests must be between 0 and 4294967295 (now -1). No crawl was started.\n"},
        {5'000'000'000, 0,
         "Error: Concurrent requests must be between 0 and 4294967295 (now 5000000000). No crawl was started.\n"},
        {10, -5, "Error: Rate limit must be 0 or more milliseconds (now -5). No crawl was started.\n"},
    };
    for (const auto& c : cases) {
        Configuration config = configFor(dir.path());
        config.concurrentRequests = c.concurrent;
        config.rateLimit = c.rate;
        // Cleared for each case, because the comparison below is exact and would otherwise include
        // the earlier refusals.
        redText.clear();
        crawlAndWait(*bridge, config);
        EXPECT_EQ(redText, c.message);
    }
    // The recorded calls cover all three runs, so this one pass shows that none of them got as far
    // as creating a config.
    for (const std::string& call : fake.calls()) EXPECT_FALSE(call.starts_with("crawl_config_new")) << call;
}

// The simulation ends by saying that no crawl ran, never that one completed.
TEST_F(CrawlRunTest, MockModeSimulatesACrawl) {
    const auto bridge = open("/nonexistent/libquillmark_lib.so");
    bridge->setMockCrawlStepDelay(std::chrono::milliseconds(20));
    crawlAndWait(*bridge, configFor("/data/out"));
    // Fatal, because the checks below index up to pieces[6] and would read past the end of a
    // shorter list.
    ASSERT_EQ(pieces.size(), 7U);
    // The escape codes stay in the text even though the colour is also passed separately, so the
    // bridge hands the string on unparsed.
    EXPECT_EQ(pieces[0].first, "\n\x1b[32mStarting crawl...\x1b[0m\n");
    EXPECT_TRUE(pieces[0].second == colors::green);
    EXPECT_EQ(pieces[1].first, "URL: http://127.0.0.1:9/\n");
    EXPECT_EQ(pieces[2].first, "Output Directory: /data/out\n");
    EXPECT_EQ(pieces[3].first, "Audit Profile: full\n");
    EXPECT_EQ(pieces[4].first, "\x1b[33mCrawling pages...\x1b[0m\n");
    EXPECT_TRUE(pieces[4].second == colors::yellow);
    EXPECT_EQ(pieces[5].first, "Note: Running in mock mode. Build Engine library for full functionality.\n");
    EXPECT_TRUE(pieces[5].second == colors::gray);
    EXPECT_EQ(pieces[6].first,
              "Error: No crawl ran: the Engine library is not loaded, so nothing was fetched or stored.\n");
    EXPECT_TRUE(pieces[6].second == colors::red);
}

TEST_F(CrawlRunTest, ExecutorWaitsForTheCrawlAndRefusesAMissingOutputDirectory) {
    const auto bridge = open("/nonexistent/libquillmark_lib.so");
    bridge->setMockCrawlStepDelay(std::chrono::milliseconds(1));
    CrawlerExecutor executor(bridge);

    bool done = false;
    ::testing::internal::CaptureStdout();
    // The refusal is synchronous: done is checked without pumping the queue, so the handler must
    // have run before executeCrawl returned.
    executor.executeCrawl(configFor(""), [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Output directory not set\n");
    // The refusal goes to standard output alone; the output callback receives nothing.
    EXPECT_TRUE(pieces.empty());

    done = false;
    ::testing::internal::CaptureStdout();
    executor.executeCrawl(configFor(dir.path()), [&] { done = true; });
    // This time the completion comes through the queue, so it has to be pumped while waiting.
    ASSERT_TRUE(queue->runUntil([&] { return done; }));
    // Exact equality shows that the simulated crawl's own text goes to the callback and not to
    // standard output.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Crawl execution completed\n");
}

}  // namespace
}  // namespace quillmark::app
