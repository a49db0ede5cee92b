#include "sitelens/utils/utf8.h"

#include <gtest/gtest.h>

namespace sitelens::utf8 {
namespace {

TEST(Utf8, StrictValidationRefusesEveryIllFormedShape) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xC0\xAF", false},                  // overlong "/"
        {"\xE0\x80\xAF", false},              // overlong, three bytes
        {"\xED\xA0\x80", false},              // surrogate U+D800
        {"\xF4\x90\x80\x80", false},          // above U+10FFFF
        {"\xC3", false},                      // truncated
        {"\x80", false},                      // lone continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpartOnce) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string decoded;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"a\xFF" "b", "a" + R + "b"},
        // A truncated three-byte sequence is one subpart, followed by a valid character.
        {"\xE2\x82" "A", R + "A"},
        // Each byte of an overlong form is its own subpart.
        {"\xC0\xAF", R + R},
        // The surrogate lead byte ED A0 is refused at the second byte: three replacements.
        {"\xED\xA0\x80", R + R + R},
        {"\xF0\x9F\x98", R},
        {"\x80\x80", R + R},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_lossy(c.bytes), c.decoded) << c.bytes;
}

TEST(Utf8, CutTailIsAWellFormedStartThatTheEndBreaksOff) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"caf\xC3\xA9", 0},              // complete
        {"caf\xC3", 1},
        {"a\xE2\x82", 2},
        {"a\xF0\x9F\x98", 3},
        {"\xF0\x9F", 2},
        {"a\xE2\x28", 0},                // broken, not cut
        {"a\xE0\x80", 0},                // overlong start
        {"a\xED\xA0", 0},                // surrogate start
        {"a\xFF", 0},
        {"a\xC0", 0},
        {"a\x80\x80\x80", 0},           // continuation bytes alone
        {"caf\xE9", 1},                  // Latin-1 "\xE9" could start a character
    };
    for (const auto& [bytes, length] : cases) EXPECT_EQ(cut_tail_length(bytes), length) << bytes;
}

TEST(Utf8, TruncateNeverSplitsACharacter) {
    EXPECT_EQ(truncate("caf\xC3\xA9", 4), "caf");
    EXPECT_EQ(truncate("caf\xC3\xA9", 5), "caf\xC3\xA9");
    EXPECT_EQ(truncate("abc", 10), "abc");
    EXPECT_EQ(count_chars("caf\xC3\xA9\xF0\x9F\x98\x80"), 5u);
}

}  // namespace
}  // namespace sitelens::utf8
