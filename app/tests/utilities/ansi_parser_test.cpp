// Tests of the ANSI colour parser.
#include "utilities/ansi_parser.h"

#include <gtest/gtest.h>

namespace quillmark::app {
namespace {

// Feeds strings with escape sequences to AnsiParser::parse and compares the returned segments, in
// order, with the expected text, colour and bold flag. The cases pin down that colour and bold
// carry over from one segment to the next until a code changes them, that sequences outside the
// accepted form stay in the text, and that a call takes over no state from an earlier one.
struct Expected {
    std::string text;
    ConsoleColor color;
    bool bold;
};

void expectSegments(const std::string& input, const std::vector<Expected>& expected) {
    const auto segments = AnsiParser::parse(input);
    // This must stop the helper on a mismatch, because the loop below indexes segments by the
    // expected count.
    ASSERT_EQ(segments.size(), expected.size()) << input;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(segments[i].text, expected[i].text) << input << " #" << i;
        EXPECT_TRUE(segments[i].color == expected[i].color) << input << " #" << i;
        EXPECT_EQ(segments[i].isBold, expected[i].bold) << input << " #" << i;
    }
}

TEST(AnsiParser, SplitsAtRecognisedSequences) {
    const ConsoleColor green = ConsoleColor::rgb(0.2, 0.8, 0.4);
    const ConsoleColor red = ConsoleColor::rgb(0.8, 0.2, 0.2);
    expectSegments("\x1b[32mok\x1b[0m\n", {{"ok", green, false}, {"\n", colors::white, false}});
    expectSegments("plain words \x1b[32mgreen", {{"plain words ", colors::white, false}, {"green", green, false}});
    // Code 31 sets the colour and leaves the bold from code 1 in force, so "red" is bold too.
    expectSegments("\x1b[1mbold\x1b[31mred", {{"bold", colors::white, true}, {"red", red, true}});
    expectSegments("\x1b[91mA\x1b[97mB\x1b[90mC",
                   {{"A", ConsoleColor::rgb(1.0, 0.3, 0.3), false},
                    {"B", colors::white, false},
                    {"C", ConsoleColor::rgb(0.5, 0.5, 0.5), false}});
}

TEST(AnsiParser, LeavesUnrecognisedSequencesInTheText) {
    expectSegments("\x1b[1;31mboth", {{"\x1b[1;31mboth", colors::white, false}});
    expectSegments("\x1b[mnone", {{"\x1b[mnone", colors::white, false}});
    expectSegments("\x1b[abc", {{"\x1b[abc", colors::white, false}});
}

TEST(AnsiParser, RemovesUnknownCodesWithoutEffect) {
    // Codes compare as digit text: "031" and "00" are not "31" and "0"; other digits are not ASCII.
    expectSegments("\x1b[42mx\x1b[031my\x1b[00mz",
                   {{"x", colors::white, false}, {"y", colors::white, false}, {"z", colors::white, false}});
    expectSegments("\x1b[\xD9\xA3\xD9\xA1mx", {{"x", colors::white, false}});
}

TEST(AnsiParser, OnlySequencesGiveTheRawText) {
    // With no text around the sequences, the input comes back whole as one segment, carrying the
    // state after the last code: green from 32, bold from 1.
    expectSegments("\x1b[32m\x1b[1m", {{"\x1b[32m\x1b[1m", ConsoleColor::rgb(0.2, 0.8, 0.4), true}});
}

TEST(AnsiParser, EveryCallStartsWhite) {
    // This call ends in red; if that state were kept, "next" would come out red.
    AnsiParser::parse("\x1b[31mred");
    expectSegments("next\x1b[0m", {{"next", colors::white, false}});
}

}  // namespace
}  // namespace quillmark::app
