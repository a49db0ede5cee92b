// Widget tests of the input line: inline completion, Tab and Right, history with Up and Down,
// and Return.
#include "views/command_input_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace quillmark::app {
namespace {

// Drives a CommandInputView with simulated keys and reads back its text, suggestion and history
// position. Typing brings up a suggestion that Tab or Right accepts, while Up and Down walk
// through the entries given to setHistory. Each test gets a new fixture and so a new view, and no
// text or history carries over.
class CommandInputViewTest : public ::testing::Test {
protected:
    void type(const QString& text) { QTest::keyClicks(view.lineEdit(), text); }
    void press(Qt::Key key) { QTest::keyClick(view.lineEdit(), key); }

    CommandInputView view;
};

TEST_F(CommandInputViewTest, ProposesAndAcceptsCompletions) {
    type("s");
    EXPECT_EQ(view.suggestion(), "how config");
    press(Qt::Key_Tab);
    EXPECT_EQ(view.text(), "show config");
    EXPECT_EQ(view.suggestion(), "") << "nothing further once the text is a command word";

    view.setText({});
    type("HE");
    EXPECT_EQ(view.suggestion(), "lp");
    press(Qt::Key_Tab);
    // Accepting appends to what was typed, so "HE" plus "lp" keeps its capitals.
    EXPECT_EQ(view.text(), "HElp");

    view.setText({});
    type("show ");
    EXPECT_EQ(view.suggestion(), " config");
    press(Qt::Key_Right);
    // The typed blank stays and the suggestion brings its own, hence two spaces.
    EXPECT_EQ(view.text(), "show  config");

    view.setText({});
    type("zzz");
    EXPECT_EQ(view.suggestion(), "");
}

TEST_F(CommandInputViewTest, RightAcceptsFromAnywhereButMovesTheCursorWithoutASuggestion) {
    type("ex");
    // With the cursor at the start, this shows that Right accepts from there too and adds the rest
    // at the end of the text, not at the cursor.
    press(Qt::Key_Home);
    press(Qt::Key_Right);
    EXPECT_EQ(view.text(), "export");

    view.setText({});
    type("help");
    press(Qt::Key_Home);
    press(Qt::Key_Right);
    EXPECT_EQ(view.text(), "help");
    // From position 0 the key moved one step, its usual work in a line edit.
    EXPECT_EQ(view.lineEdit()->cursorPosition(), 1);

    press(Qt::Key_Tab);  // no suggestion: the key is not taken
    EXPECT_EQ(view.text(), "help");
}

TEST_F(CommandInputViewTest, BrowsesTheHistory) {
    press(Qt::Key_Up);
    EXPECT_EQ(view.text(), "") << "empty history: nothing happens";

    view.setHistory({"a", "b", "c"});
    type("draft");
    press(Qt::Key_Down);
    EXPECT_EQ(view.text(), "draft") << "down without browsing does nothing";

    // The last entry of the list comes first. The repeated "a" shows that Up stops at the oldest
    // entry and does not wrap round.
    const char* const expected[] = {"c", "b", "a", "a"};
    for (const char* text : expected) {
        press(Qt::Key_Up);
        EXPECT_EQ(view.text(), text);
    }
    press(Qt::Key_Down);
    EXPECT_EQ(view.text(), "b");
    press(Qt::Key_Down);
    EXPECT_EQ(view.text(), "c");
    // Down from the newest entry leaves the history and brings back the unsent draft.
    press(Qt::Key_Down);
    EXPECT_EQ(view.text(), "draft");
    EXPECT_FALSE(view.historyIndex().has_value());
}

TEST_F(CommandInputViewTest, NoSuggestionWhileBrowsing) {
    view.setHistory({"h"});
    press(Qt::Key_Up);
    EXPECT_EQ(view.text(), "h");
    // A typed "h" could be completed to "help"; text that came from the history gets no proposal.
    EXPECT_EQ(view.suggestion(), "");
    press(Qt::Key_Down);
    EXPECT_EQ(view.text(), "");
}

TEST_F(CommandInputViewTest, ReturnSubmitsAndEndsBrowsing) {
    // The spy has to exist before Return is pressed, since it records only signals sent after its
    // creation.
    QSignalSpy submitted(&view, &CommandInputView::submitted);
    view.setHistory({"version"});
    press(Qt::Key_Up);
    ASSERT_TRUE(view.historyIndex().has_value());
    press(Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);
    EXPECT_FALSE(view.historyIndex().has_value());
    EXPECT_EQ(view.suggestion(), "");
}

}  // namespace
}  // namespace quillmark::app
