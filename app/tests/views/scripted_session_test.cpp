// The program's scripted session: commands from the command line and from a file are typed in
// order, each only after a running crawl has ended.
#include "views/scripted_session.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTest>

#include <fstream>

#include "support/console_fixture.h"
#include "support/temp_dir.h"
#include "views/quillmark_app.h"

namespace quillmark::app {
namespace {

TEST(ScriptedSession, TypesFileCommandsAfterTheRunningCrawlHasEnded) {
    testing::TempDir dir;
    testing::ConsoleFixture console;
    console.bridge->setMockCrawlStepDelay(std::chrono::milliseconds(600));  // longer than the typing pause
    console.change([&](Configuration& c) { c.outputDir = dir.path(); });
    QuillmarkApp shell(console.handler, console.manager);
    shell.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.window()));
    std::ofstream(dir.file("commands")) << "crawl https://example.com\nversion\n";

    ScriptedSession session(shell, {"set url https://example.org"}, QString::fromStdString(dir.file("commands")), {},
                            0);
    session.start();
    const auto& history = console.handler->commandHistory();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            console.queue->runPending();
            return history.size() == 3;
        },
        10000));
    EXPECT_EQ(history,
              (std::vector<std::string>{"set url https://example.org", "crawl https://example.com", "version"}));
    const std::string text = testing::consoleText(*console.handler);
    const size_t crawlEnded = text.find("Error: No crawl ran: ");
    ASSERT_NE(crawlEnded, std::string::npos) << text;
    EXPECT_LT(crawlEnded, text.find("\n> version\n")) << text;
}

}  // namespace
}  // namespace quillmark::app
