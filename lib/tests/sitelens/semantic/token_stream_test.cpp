// Tests of the lower-casing filter: per-character full mapping and its place in a token stream.
#include "sitelens/semantic/token_stream.h"

#include <string>

#include <gtest/gtest.h>

#include "sitelens/semantic/unicode_word_tokenizer.h"

namespace sitelens::semantic {
namespace {

TEST(LowerCasePerChar, MapsEachCodePointAlone) {
    struct Case {
        const char* text;
        const char* lowered;
    };
    const Case cases[] = {
        {"", ""},
        {"ABC xyz 123-_'", "abc xyz 123-_'"},
        {"Stra\u00dfe", "stra\u00dfe"},                  // ß has no lower-case change
        {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee"},    // À É Î
        {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},    // ΣΑΣ: no final sigma, each Σ alone is σ
        {"\u0130", "i\u0307"},                           // İ: full mapping, 2 bytes become 3
        {"\u01c5", "\u01c6"},                            // ǅ title case
        {"\u041f\u0420\u0418", "\u043f\u0440\u0438"},    // ПРИ
        {"\uff21\uff22", "\uff41\uff42"},                // full-width ＡＢ
        {"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e"},    // 日本語 unchanged
        {"\U0001F44D", "\U0001F44D"},                    // emoji unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case_per_char(c.text), c.lowered) << c.text;
}

TEST(LowerCaserStream, LowersTextInPlaceAndKeepsOffsets) {
    const std::string text = "Hello \u0130STANBUL";
    UnicodeWordTokenStream words(text);
    LowerCaserStream lowered(words);
    ASSERT_TRUE(lowered.advance());
    EXPECT_EQ(lowered.token(), (Token{"hello", 0, 5, 0, 1}));
    ASSERT_TRUE(lowered.advance());
    EXPECT_EQ(lowered.token(), (Token{"i\u0307stanbul", 6, 15, 1, 1}));
    EXPECT_FALSE(lowered.advance());
}

}  // namespace
}  // namespace sitelens::semantic
