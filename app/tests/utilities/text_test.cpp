// Tests of the console's text helpers.
#include "utilities/text.h"

#include <gtest/gtest.h>

namespace quillmark::app {
namespace {

// Pins down trimming, splitting, lower-casing and integer parsing. Blanks include tabs and Unicode
// spaces such as U+00A0, while line breaks go only with trimWhitespaceAndNewlines.
TEST(Text, TrimsBlanksButNotLineBreaks) {
    EXPECT_EQ(text::trimBlanks(" \t help \t"), "help");
    EXPECT_EQ(text::trimBlanks("\u00A0help\u3000"), "help");
    EXPECT_EQ(text::trimBlanks("help\n"), "help\n");
    EXPECT_EQ(text::trimBlanks("   "), "");
    EXPECT_EQ(text::trimWhitespaceAndNewlines("\n\t yes \r\n"), "yes");
}

TEST(Text, SplitsAtEveryBlank) {
    // The two spaces in a row must not produce an empty word between them.
    EXPECT_EQ(text::splitBlanks("crawl  https://a.com\tmore"),
              (std::vector<std::string>{"crawl", "https://a.com", "more"}));
    EXPECT_EQ(text::splitBlanks("set\u00A0url"), (std::vector<std::string>{"set", "url"}));
    EXPECT_TRUE(text::splitBlanks(" \t ").empty());
}

TEST(Text, LowerCasesWholeTexts) {
    EXPECT_EQ(text::lowercased("List Crawls"), "list crawls");
    // Sigma at the end of a word becomes U+03C2, not U+03C3, so lower-casing each character
    // without its neighbours would fail here.
    EXPECT_EQ(text::lowercased("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
    EXPECT_EQ(text::lowercased("STRASSE Stra\u00DFe"), "strasse stra\u00DFe");
}

TEST(Text, ParsesDecimalIntegers) {
    // The whole text must be a number with at most one sign. 9223372036854775807 is the largest
    // value that fits; one more gives no value instead of wrapping round.
    const struct {
        const char* text;
        std::optional<int64_t> expected;
    } cases[] = {
        {"-5", -5},  {"+12", 12}, {"0", 0}, {"-0", 0}, {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt}, {"12abc", std::nullopt},
        {"3.5", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"+-5", std::nullopt},
        {" 5", std::nullopt}, {"\xD9\xA3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text::parseInt64(c.text), c.expected) << "'" << c.text << "'";
}

}  // namespace
}  // namespace quillmark::app
