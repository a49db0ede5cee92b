// Word counts at the edges of ASCII and Unicode: a run of ASCII letters counts only when no Unicode
// word character touches it, whether that neighbour is ASCII or not.
#include "sitelens/utils/word_count.h"

#include <gtest/gtest.h>

#include <string_view>

namespace sitelens::utils {
namespace {

TEST(WordCount, RunsTouchedByAnyWordCharacterDoNotCount) {
    const struct {
        std::string_view text;
        std::size_t words;
    } cases[] = {
        {"", 0},
        {"hello world", 2},
        {"don't", 2},
        {"end.", 1},
        {"abc123 def", 1},
        {"x_y z", 1},
        {"caf\u00e9 au lait", 2},
        {"na\u00efve", 0},
        {"\u00dcber alles", 1},
        {"a\u200Db c", 1},        // a zero-width joiner is a word character
        {"one\u00A0two", 2},      // a no-break space is not
        {"a\xff" "b", 2},         // nor is a malformed byte
        {"\xe2\x80" "ab", 1},     // a truncated sequence before a run
        {"ab\xcc\x81 cd", 1},     // a combining mark after a run
    };
    for (const auto& c : cases) EXPECT_EQ(count_ascii_words(c.text), c.words) << c.text;
}

TEST(WordCount, BoundedCountStopsAtItsLimitAndIsExactBelowIt) {
    const struct {
        std::string_view text;
        std::size_t limit;
        std::size_t words;
    } cases[] = {
        {"one two three four", 0, 0}, {"one two three four", 2, 2}, {"one two three four", 4, 4},
        {"one two three four", 9, 4}, {"one two3 four", 3, 2},       {"", 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count_ascii_words_up_to(c.text, c.limit), c.words) << c.text;
}

}  // namespace
}  // namespace sitelens::utils
