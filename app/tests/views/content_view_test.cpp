// Widget tests of the console window: the welcome line, focus, typing a command, the output
// pane's colours and auto-scroll, and the menus.
#include "views/content_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include "support/console_fixture.h"
#include "support/temp_dir.h"
#include "views/command_input_view.h"
#include "views/console_palette.h"
#include "views/output_view.h"
#include "views/quillmark_app.h"

namespace quillmark::app {
namespace {

using testing::ConsoleFixture;
using testing::consoleText;

// Runs the complete window against a ConsoleFixture: keys, clicks and menu actions go in, and the
// checks read the output pane, the command handler and the configuration. SetUp builds and
// activates the shell before each test, and the helpers find menu items and the two panes. Because
// the shell prints a welcome at start, tests compare the end of the output or clear it first.
class ConsoleWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell = std::make_unique<QuillmarkApp>(console.handler, console.manager);
        shell->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->window()));
        shell->window()->activateWindow();
        // A widget reports focus only while its window is active, so the focus checks depend on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell->window()));
        // The shell installs real dialogs; the tests answer the panels themselves.
        console.manager->setPanelProvider(console.panels);
    }

    // The text must match exactly, including the three dots of items that open a panel; the result
    // is null when no menu has such an item. Every entry of the menu bar is expected to hold a
    // menu.
    QAction* action(const QString& text) const {
        for (QAction* menu : shell->window()->menuBar()->actions())
            for (QAction* item : menu->menu()->actions())
                if (item->text() == text) return item;
        return nullptr;
    }
    QString shownText() const { return shell->contentView()->outputView()->toPlainText(); }
    CommandLineEdit* input() const { return shell->contentView()->inputView()->lineEdit(); }

    // Declared before shell, so it is destroyed after it: members go in reverse order, and the
    // shell was built on this handler and manager.
    ConsoleFixture console;
    std::unique_ptr<QuillmarkApp> shell;
};

// Without the library the window says so in red at start.
TEST_F(ConsoleWindowTest, ShowsTheWelcomeOnceAndFocusesTheInput) {
    EXPECT_EQ(shownText(),
              "Welcome! Enter a command below, type help for a list of commands\n\n"
              "Error: The Engine library could not be loaded: /nonexistent/lib/libquillmark_lib.so: cannot open "
              "shared object file: No such file or directory\n"
              "Running in mock mode: a crawl is only simulated and stores nothing, and stored crawls cannot be "
              "listed or exported.\n\n");
    EXPECT_TRUE(input()->hasFocus());
    shell->window()->hide();
    // Emptying the pane first makes a second welcome visible as the only text in it.
    console.handler->clearOutput();
    shell->window()->show();
    // Runs the event loop for a moment, so that a welcome sent with a delay would have arrived
    // before the check.
    QTest::qWait(20);
    EXPECT_EQ(shownText(), "");
}

TEST_F(ConsoleWindowTest, UpAndReturnOnAMaskedKeyKeepsTheKey) {
    QTest::keyClicks(input(), "set openai-key sk-live-123");
    QTest::keyClick(input(), Qt::Key_Return);
    QTest::keyClick(input(), Qt::Key_Up);
    // The history holds the masked form, so Up cannot bring the key back into view.
    EXPECT_EQ(input()->text(), "set openai-key ********");
    QTest::keyClick(input(), Qt::Key_Return);
    // Submitting the mask must not store the asterisks as the new key; the earlier value stays and
    // the console explains why.
    EXPECT_EQ(console.config().openaiApiKey, "sk-live-123");
    EXPECT_TRUE(shownText().endsWith("\n> set openai-key ********\nError: The key was hidden in the history, so it "
                                     "was not changed. Type the key again: set openai-key <key>\n"))
        << shownText().toStdString();
}

TEST_F(ConsoleWindowTest, AClickAnywhereGivesTheInputTheFocusAgain) {
    input()->clearFocus();
    ASSERT_FALSE(input()->hasFocus());
    // A scrolling text pane gets its mouse events through its viewport, so the click is sent there
    // and not to the pane itself.
    QTest::mouseClick(shell->contentView()->outputView()->viewport(), Qt::LeftButton);
    EXPECT_TRUE(input()->hasFocus());
}

TEST_F(ConsoleWindowTest, TypedCommandsRunAndClearTheLine) {
    QTest::keyClicks(input(), "ver");
    QTest::keyClick(input(), Qt::Key_Tab);
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_EQ(input()->text(), "");
    // The history receives the completed word, not the three letters that were typed.
    EXPECT_EQ(console.handler->commandHistory(), std::vector<std::string>{"version"});
    EXPECT_TRUE(shownText().endsWith("\n> version\nQuillmark Version: 0.1.0 (Mock Mode)\n"))
        << shownText().toStdString();

    QTest::keyClick(input(), Qt::Key_Up);
    EXPECT_EQ(input()->text(), "version");
}

TEST_F(ConsoleWindowTest, OutputKeepsColoursAndBold) {
    console.handler->clearOutput();
    console.handler->pushOutput("plain ", colors::white);
    console.handler->pushOutput("bold teal", colors::headingTeal, true);
    QTextCursor cursor(shell->contentView()->outputView()->document());
    // "plain " fills positions 0 to 5, and charFormat describes the character before the cursor.
    // Position 8 therefore reads character 7, the "o" of "bold", and position 2 below reads the
    // "l" of "plain". Without the clearing above, the welcome would shift these numbers.
    cursor.setPosition(8);  // inside "bold teal"
    EXPECT_EQ(cursor.charFormat().foreground().color(), palette::toQColor(colors::headingTeal));
    EXPECT_EQ(cursor.charFormat().font().bold(), true);
    cursor.setPosition(2);
    EXPECT_EQ(cursor.charFormat().font().bold(), false);
}

TEST_F(ConsoleWindowTest, ABurstOfOutputEndsScrolledToTheBottomWithOneDeferredScroll) {
    OutputView* output = shell->contentView()->outputView();
    const int before = output->delayedScrollCount();
    for (int i = 0; i < 100; ++i) console.handler->pushOutput("line " + std::to_string(i) + "\n", colors::white);
    // The event loop has not run since the first push, so no timer can have fired yet.
    EXPECT_EQ(output->delayedScrollCount(), before) << "the deferred scroll waits 150 ms";
    // Leaves ample room for the 150 ms delay, and would also let surplus scrolls show up in the
    // count.
    QTest::qWait(400);
    // A hundred pushes share one deferred scroll; one scroll per push would raise the count by
    // 100.
    EXPECT_EQ(output->delayedScrollCount(), before + 1);
    // Gives the next check its meaning: if all lines fitted into the pane, it would be at the
    // bottom without any scrolling.
    EXPECT_GT(output->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(output->isScrolledToBottom());
}

TEST_F(ConsoleWindowTest, MenusAndShortcuts) {
    const QList<QAction*> menus = shell->window()->menuBar()->actions();
    // Stops the test on a wrong count, as the lines below index the list.
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "File");
    EXPECT_EQ(menus[1]->text(), "Edit");
    EXPECT_EQ(menus[2]->text(), "Commands");
    const struct {
        const char* item;
        QKeySequence shortcut;
    } items[] = {
        {"Load Configuration...", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"Save Configuration...", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"Select Output Directory...", QKeySequence()},
        {"Select Log File...", QKeySequence()},
        {"Clear Output", QKeySequence(Qt::CTRL | Qt::Key_K)},
        {"Show Help", QKeySequence(Qt::CTRL | Qt::Key_Question)},
        {"Show Version", QKeySequence()},
        {"Show Configuration", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)},
        {"Start Crawl", QKeySequence(Qt::CTRL | Qt::Key_R)},
    };
    for (const auto& item : items) {
        QAction* found = action(item.item);
        ASSERT_NE(found, nullptr) << item.item;
        EXPECT_EQ(found->shortcut(), item.shortcut) << item.item;
    }
    EXPECT_GE(shell->window()->minimumSize().width(), 800);
    EXPECT_GE(shell->window()->minimumSize().height(), 600);
}

TEST_F(ConsoleWindowTest, MenuCommandsBehaveLikeTypedOnes) {
    action("Show Version")->trigger();
    EXPECT_TRUE(consoleText(*console.handler).ends_with("\n> version\nQuillmark Version: 0.1.0 (Mock Mode)\n"));

    // No URL has been set in this test, so the command ends in the error and starts no crawl.
    action("Start Crawl")->trigger();
    EXPECT_TRUE(consoleText(*console.handler)
                    .ends_with("\n> crawl\nError: No URL provided. Use crawl <url> or set URL with set url <url>\n"));

    // Unlike the two items before, this one leaves no entry in the history, and the earlier
    // entries survive the clearing.
    action("Clear Output")->trigger();
    EXPECT_TRUE(console.handler->outputSegments().empty());
    EXPECT_EQ(console.handler->commandHistory(), (std::vector<std::string>{"version", "crawl"}));
    EXPECT_EQ(shownText(), "");
}

TEST_F(ConsoleWindowTest, FileMenuUsesThePanels) {
    testing::TempDir dir;
    // The answer has to be in place before the trigger, because the action asks for the directory
    // and stores it before trigger returns.
    console.panels->answer(dir.path());
    action("Select Output Directory...")->trigger();
    EXPECT_EQ(console.config().outputDir, dir.path());
    EXPECT_TRUE(consoleText(*console.handler).find(dir.path()) == std::string::npos)
        << "the File items never print to the console";
}

}  // namespace
}  // namespace quillmark::app
