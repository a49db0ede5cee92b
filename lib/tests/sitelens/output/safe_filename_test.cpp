// Page file names: the character map, the 200-character cut, and the per-export uniqueness
// and byte cap.
#include "sitelens/output/safe_filename.h"

#include <gtest/gtest.h>

#include "sitelens/utils/utf8.h"

namespace sitelens::output {
namespace {

TEST(SafeFilename, KeepsLettersNumbersAndHyphens) {
    // Each replaced character gives one underscore, with no merging: "://" becomes three. Letters
    // and numbers outside ASCII stay, among them a Roman numeral, a superscript and an Arabic
    // digit. The tab and the invalid byte 0xFF give one underscore each.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://shop.test/a-b/c?x=1", "https___shop_test_a-b_c_x_1"},
        {"https://café.test/é", "https___café_test_é"},
        {"https://x.test/Ⅻ²٣", "https___x_test_Ⅻ²٣"},
        {"https://x.test/a b\t\xFF", "https___x_test_a_b__"},
        {"", ""},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(safe_filename_from_url(url), name) << url;
    // The cut counts characters, not bytes: two of the three are kept, which is four bytes.
    EXPECT_EQ(cut_to_chars("ééé", 2), "éé");
}

TEST(SafeFilename, NamesAreUniqueWithinOneExportAndFitIn250Bytes) {
    UniqueFileNames names;
    EXPECT_EQ(names.name_for("https://shop.test/a?b"), "https___shop_test_a_b");
    EXPECT_EQ(names.name_for("https://shop.test/a_b"), "https___shop_test_a_b_2");
    EXPECT_EQ(names.name_for("https://shop.test/a b"), "https___shop_test_a_b_3");
    // This URL's own name was already given to the second URL as a suffixed one, so new names must
    // be checked against all names handed out, not only against unsuffixed ones.
    EXPECT_EQ(names.name_for("https://shop.test/a_b_2"), "https___shop_test_a_b_2_2");
    std::string long_url = "https://x.test/";
    // The cut to 200 characters leaves 15 ASCII characters and 185 two-byte ones, 385 bytes in
    // all, so the byte cap has to shorten the name again without splitting a character.
    for (int i = 0; i < 300; ++i) long_url += "é";
    const std::string first = names.name_for(long_url);
    const std::string second = names.name_for(long_url);
    EXPECT_LE(first.size(), UniqueFileNames::MAX_NAME_BYTES);
    EXPECT_LE(second.size(), UniqueFileNames::MAX_NAME_BYTES);
    EXPECT_TRUE(utf8::is_valid(first));
    EXPECT_TRUE(utf8::is_valid(second));
    EXPECT_NE(first, second);
    // The suffix must survive the byte cap, so room for it has to come out of the base name.
    EXPECT_EQ(second.substr(second.size() - 2), "_2");
    std::string ascii = "https://x.test/";
    for (int i = 0; i < 300; ++i) ascii += "a";
    // At one byte per character the 200-character limit is reached before the byte cap.
    EXPECT_EQ(utf8::count_chars(names.name_for(ascii)), UniqueFileNames::MAX_CHARS);
}

}  // namespace
}  // namespace sitelens::output
