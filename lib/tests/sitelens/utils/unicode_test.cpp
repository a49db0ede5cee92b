// Trimming and testing White_Space over UTF-8, with ASCII and other spaces mixed.
#include "sitelens/utils/unicode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace sitelens::unicode {
namespace {

TEST(Unicode, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
    const struct {
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  a b \n", "a b"},
        {"\u00A0x\u3000", "x"},
        {"\u0085\u2028 x y\u00A0 ", "x y"},
        {"\xff ", "\xff"},
        {" \xc2", "\xc2"},
        {"\u200Bx", "\u200Bx"},  // a zero-width space is not White_Space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Unicode, EndsWithWhiteSpace) {
    EXPECT_TRUE(ends_with_white_space("a "));
    EXPECT_TRUE(ends_with_white_space("a\n"));
    EXPECT_TRUE(ends_with_white_space("a\u00A0"));
    EXPECT_TRUE(ends_with_white_space("a\u3000"));
    EXPECT_FALSE(ends_with_white_space(""));
    EXPECT_FALSE(ends_with_white_space("a"));
    EXPECT_FALSE(ends_with_white_space("a\xff"));
    EXPECT_FALSE(ends_with_white_space("a\u00e9"));
}

}  // namespace
}  // namespace sitelens::unicode
