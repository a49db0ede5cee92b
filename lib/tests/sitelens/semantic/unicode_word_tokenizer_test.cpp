// Tests of the word splitter: which characters make words, byte offsets and positions.
#include "sitelens/semantic/unicode_word_tokenizer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::semantic {
namespace {

std::vector<Token> all_tokens(const std::string& text) {
    UnicodeWordTokenStream stream = UnicodeWordTokenizer().token_stream(text);
    std::vector<Token> tokens;
    while (stream.advance()) tokens.push_back(stream.token());
    return tokens;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    for (const auto& token : all_tokens(text)) words.push_back(token.text);
    return words;
}

TEST(UnicodeWordTokenizer, CutsWordRuns) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {" .,;!? ", {}},
        {"\U0001F44D\U0001F389", {}},                               // emoji are no word characters
        {"don't e-mail foo_bar", {"don't", "e-mail", "foo_bar"}},  // ' - _ join words
        {"--- '", {"---", "'"}},
        {"a.b/c", {"a", "b", "c"}},
        {"na\u00efve \u65e5\u672c\u8a9e", {"na\u00efve", "\u65e5\u672c\u8a9e"}},  // no CJK segmentation
        {"x\u00b2 \u2167 \u0663\u0664", {"x\u00b2", "\u2167", "\u0663\u0664"}},   // No, Nl and Nd are numeric
        {"\u0939\u093f\u0902\u0926\u0940", {"\u0939\u093f\u0902\u0926\u0940"}},   // Hindi vowel signs are Alphabetic
        {"cafe\u0301s", {"cafe", "s"}},                              // U+0301 is neither alphabetic nor numeric
        {"\u24b6\u24b7", {"\u24b6\u24b7"}},                          // circled letters are Alphabetic
        {"alpha\u00a0beta\u3000gamma", {"alpha", "beta", "gamma"}},
        {"tail", {"tail"}},                                          // a word running to the end
    };
    for (const auto& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
}

TEST(UnicodeWordTokenizer, TokensCarryByteOffsetsAndPositions) {
    const std::vector<Token> expected{
        {"Hello", 0, 5, 0, 1},
        {"w\u00f6rld", 7, 13, 1, 1},
        {"\u65e5\u672c", 14, 20, 2, 1},
    };
    EXPECT_EQ(all_tokens("Hello, w\u00f6rld \u65e5\u672c"), expected);
}

TEST(UnicodeWordTokenStream, CurrentTokenIsEmptyBeforeFirstAndAfterLastAdvance) {
    const std::string text = "one";
    UnicodeWordTokenStream stream(text);
    EXPECT_EQ(stream.token(), Token{});
    ASSERT_TRUE(stream.advance());
    EXPECT_EQ(stream.token().text, "one");
    EXPECT_FALSE(stream.advance());
    EXPECT_FALSE(stream.advance());
    EXPECT_EQ(stream.token().text, "one");  // the index stays on the last token

    UnicodeWordTokenStream nothing("?!");
    EXPECT_FALSE(nothing.advance());
    EXPECT_EQ(nothing.token(), Token{});
}

}  // namespace
}  // namespace sitelens::semantic
