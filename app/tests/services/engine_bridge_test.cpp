// Tests of the library bridge against fake engine libraries: loading, mock mode, functions that
// are missing or fail, copied texts, and the log relay.
#include "services/engine_bridge.h"

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/manual_main_queue.h"

namespace quillmark::app {
namespace {

using testing::FakeEngine;
using testing::ManualMainQueue;

// Opens EngineBridge on fake libraries, or on a path with no library, and checks its answers
// against the calls the fake recorded. Two sets of answers matter: those passed through from a
// loaded library, and the fixed ones of mock mode, which is entered when loading fails. Log text
// takes a third path, from the fake through the relay and the manual queue to the callback, which
// stores it as Received entries. Nothing arrives there until a test pumps the queue.
struct Received {
    std::string text;
    ConsoleColor color;
};

class EngineBridgeTest : public ::testing::Test {
protected:
    // Loading prints its result during create(), so a test that checks that text must start its
    // stdout capture before calling this.
    std::shared_ptr<EngineBridge> open(const std::string& path) {
        auto bridge = EngineBridge::create(path, queue);
        bridge->setOutputCallback([this](const std::string& text, ConsoleColor color) {
            received.push_back({text, color});
        });
        return bridge;
    }

    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::vector<Received> received;
};

TEST_F(EngineBridgeTest, MissingLibraryRunsInMockMode) {
    ::testing::internal::CaptureStdout();
    const auto bridge = open("/nonexistent/lib/libquillmark_lib.so");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Only the text up to the colon is compared, because the rest is the reason for the failed
    // load.
    EXPECT_NE(printed.find("Warning: Failed to load Engine library at /nonexistent/lib/libquillmark_lib.so: "),
              std::string::npos);
    EXPECT_NE(printed.find("Running in mock mode for development\n"), std::string::npos);

    EXPECT_FALSE(bridge->isLibraryLoaded());
    EXPECT_EQ(bridge->getVersion(), "0.1.0 (Mock Mode)");
    // Mock mode answers with an empty list, not with no value, so a caller sees no crawls rather
    // than a failed query.
    EXPECT_EQ(bridge->listAllCrawls("/tmp/crawl.db"), "[]");
    EXPECT_TRUE(bridge->exportCrawlById("/tmp/crawl.db", "690b9b80-4d98cf", 0, "/tmp"));
    // The mock export above reports success, but there is no path to resolve, which is how a
    // caller can tell that no file was written.
    EXPECT_EQ(bridge->resolveExportPath("/tmp/crawl.db", "690b9b80-4d98cf", 0, "/tmp"), std::nullopt);
    EXPECT_FALSE(bridge->setLogFile("/tmp/x.log"));
}

TEST_F(EngineBridgeTest, LoadsTheLibraryAndRegistersTheLogRelay) {
    FakeEngine fake("fake_engine_full");
    // Stops here if the fake could not be loaded, since the later checks would then fail for an
    // unrelated reason.
    ASSERT_TRUE(fake.loaded());
    ::testing::internal::CaptureStdout();
    const auto bridge = open(fake.path());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Successfully loaded Engine library from " + fake.path() +
                           "\nLogging callback successfully registered with Engine dylib\n");
    EXPECT_TRUE(bridge->isLibraryLoaded());
    // Registering the callback is the only call that loading makes.
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"set_logging_callback"});
}

TEST_F(EngineBridgeTest, CallsTheLibraryAndCopiesItsTexts) {
    FakeEngine fake("fake_engine_full");
    const auto bridge = open(fake.path());
    // Set after the bridge is open, so the values are picked up when a function is called and not
    // at load time.
    fake.set("version", "9.9.9");
    fake.set("list", R"([{"id":1}])");
    EXPECT_EQ(bridge->getVersion(), "9.9.9");
    // An empty path is passed on to the library as it is, not swallowed by the bridge.
    EXPECT_TRUE(bridge->setLogFile(""));
    EXPECT_EQ(bridge->listAllCrawls("/out/crawl.db"), R"([{"id":1}])");
    EXPECT_TRUE(bridge->exportCrawlById("/out/crawl.db", "690b9b80-4d98cf", 5, "/out"));
    EXPECT_EQ(bridge->resolveExportPath("/out/crawl.db", "690b9b80-4d98cf", 5, "/out"), "/out/report.json");
    // Each bridge method makes exactly one library call, with its arguments unchanged and in the
    // same order.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "set_logging_callback",
                                "get_version",
                                "set_log_file()",
                                "list_all_crawls_ffi(/out/crawl.db)",
                                "export_crawl_by_id_ffi(/out/crawl.db, 690b9b80-4d98cf, 5, /out)",
                                "resolve_export_path_ffi(/out/crawl.db, 690b9b80-4d98cf, 5, /out)",
                            }));
}

TEST_F(EngineBridgeTest, FailingCallsGiveNoResult) {
    FakeEngine fake("fake_engine_full");
    const auto bridge = open(fake.path());
    // One run covers both kinds of failure: null texts must become empty optionals, and failure
    // results must become false.
    fake.set("version_null", "1");
    fake.set("set_log_file_result", "0");
    fake.set("list_null", "1");
    fake.set("export_fails", "1");
    fake.set("resolve_null", "1");
    EXPECT_EQ(bridge->getVersion(), std::nullopt);
    EXPECT_FALSE(bridge->setLogFile("/unwritable/x.log"));
    // A failed query differs from the "[]" of mock mode: here the caller learns that the list is
    // unknown.
    EXPECT_EQ(bridge->listAllCrawls("/out/crawl.db"), std::nullopt);
    EXPECT_FALSE(bridge->exportCrawlById("/out/crawl.db", "690b9b80-4d98cf", 0, "/out"));
    EXPECT_EQ(bridge->resolveExportPath("/out/crawl.db", "690b9b80-4d98cf", 0, "/out"), std::nullopt);
}

// A library that lacks any function of the interface (an older build, or another library at that
// path) is not loaded: it is closed unused, its first missing function is named, and every
// operation gives the mock-mode answer.
TEST_F(EngineBridgeTest, ALibraryWithoutEveryFunctionIsNotLoaded) {
    FakeEngine older("fake_engine_older");
    FakeEngine sparse("fake_engine_sparse");
    const std::string other = std::string(QM_FAKE_ENGINE_DIR) + "/libfake_other_library.so";
    // The reason depends on how much is missing. One absent function is named alone; with five
    // absent, the first is named and the remaining 4 are counted. The unrelated library records no
    // calls, hence its null fake, and its expected text stops before the count.
    const struct {
        std::string path;
        std::string lacks;
        FakeEngine* fake;
    } cases[] = {
        {older.path(), "the function crawl_url_is_valid", &older},
        {sparse.path(), "the function crawl and 4 other functions of the Engine interface", &sparse},
        {other, "the function crawl_config_new and ", nullptr},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        const auto bridge = open(c.path);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        const std::string reason = c.path + " lacks " + c.lacks;
        EXPECT_TRUE(printed.starts_with("Warning: Failed to load Engine library at " + c.path + ": " + reason))
            << printed;
        EXPECT_NE(printed.find("Running in mock mode for development\n"), std::string::npos);
        // The reason that was printed must also be available from the bridge, so that it can be
        // shown later.
        EXPECT_TRUE(bridge->libraryLoadError().starts_with(reason)) << bridge->libraryLoadError();
        EXPECT_FALSE(bridge->isLibraryLoaded());
        EXPECT_EQ(bridge->getVersion(), "0.1.0 (Mock Mode)");
        EXPECT_EQ(bridge->listAllCrawls("/o/crawl.db"), "[]");
        EXPECT_FALSE(bridge->setLogFile(""));
        if (c.fake) EXPECT_EQ(c.fake->calls(), std::vector<std::string>{}) << "nothing of it was called";
    }
}

TEST_F(EngineBridgeTest, LogRelayDeliversOnTheMainThreadWithALineBreak) {
    FakeEngine fake("fake_engine_full");
    const auto bridge = open(fake.path());
    // Called on the test's own thread, yet the text must still be queued and not delivered
    // directly.
    fake.log("Starting");
    fake.log("Done\n");
    EXPECT_TRUE(received.empty()) << "nothing is delivered before the main thread runs";
    queue->runPending();
    ASSERT_EQ(received.size(), 2U);
    // A line break is added only where it is missing: "Starting" gains one, while "Done\n" is not
    // given a second.
    EXPECT_EQ(received[0].text, "Starting\n");
    EXPECT_EQ(received[1].text, "Done\n");
    EXPECT_TRUE(received[0].color == colors::white);

    // With no callback set, relayed text is dropped without an error, so the count stays at 2.
    bridge->setOutputCallback(nullptr);
    fake.log("dropped");
    queue->runPending();
    EXPECT_EQ(received.size(), 2U);
}

TEST_F(EngineBridgeTest, LogRelayRefusesTextThatIsNotUtf8) {
    FakeEngine fake("fake_engine_full");
    const auto bridge = open(fake.path());
    ::testing::internal::CaptureStdout();
    // The byte 0xFF occurs nowhere in valid UTF-8. The warning is printed during the call itself,
    // since the capture ends before the queue is pumped.
    fake.log("bad \xFF byte");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Warning: Failed to decode logging callback text\n");
    queue->runPending();
    EXPECT_TRUE(received.empty());
}

TEST_F(EngineBridgeTest, DefaultLibraryPathIsNextToTheExecutable) {
    const std::string path = EngineBridge::defaultLibraryPath();
    EXPECT_EQ(path.front(), '/');
    // The path keeps its ".." part unresolved, so it follows the executable's folder wherever the
    // program is installed.
    EXPECT_TRUE(path.ends_with("/../lib/libquillmark_lib.so")) << path;
}

}  // namespace
}  // namespace quillmark::app
