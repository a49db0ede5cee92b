// The bridge against the real libquillmark_lib, for the exports it has: the version, and a log
// file that cannot be opened, whose reason reaches the console through the log relay. (Capturing
// the output of a real crawl waits for the library's crawl export.)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "services/engine_bridge.h"
#include "support/manual_main_queue.h"

namespace quillmark::app {
namespace {

#ifdef QM_REAL_ENGINE_PATH
TEST(RealLibrary, AnswersVersionAndRelaysItsLogText) {
    // The library keeps process-wide state (logger, callback) for the life of the process; keep it
    // mapped after the bridge closes it, as in the program, so leak checkers see it still held.
    ASSERT_NE(dlopen(QM_REAL_ENGINE_PATH, RTLD_NOW | RTLD_NODELETE), nullptr);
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
#endif

}  // namespace
}  // namespace quillmark::app
