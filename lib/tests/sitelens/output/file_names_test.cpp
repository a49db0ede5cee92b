/*
 * Pins how a URL becomes a report file name. One free function maps characters, and a stateful
 * UniqueFileNames object adds the extension, the number for a taken name and the length limits.
 * The object remembers the names it has handed out, so the order of calls within a test decides
 * the results.
 */
#include "sitelens/output/file_names.h"

#include <gtest/gtest.h>

#include "sitelens/utils/utf8.h"

namespace sitelens::output {
namespace {

TEST(SafeFilename, KeepsLettersNumbersAndHyphens) {
    // Each replaced character gives its own underscore, so "://" becomes three. Non-ASCII digits,
    // numerals and fractions count as numbers, and the invalid byte \xff turns into one
    // underscore.
    const std::pair<std::string, std::string> cases[] = {
        {"https://shop.test/a-b/c?x=1", "https___shop_test_a-b_c_x_1"},
        {"https://café.test/é", "https___café_test_é"},
        {"https://x.test/٣Ⅻ½", "https___x_test_٣Ⅻ½"},
        {"a b\tc~", "a_b_c_"},
        {std::string("a\xff") + "b", "a_b"},
        {"", ""},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(safe_filename_from_url(url), expected) << url;
}

TEST(UniqueFileNames, TakenNamesGetANumber) {
    UniqueFileNames names(".json");
    EXPECT_EQ(names.name_for("https://a.test/x"), "https___a_test_x.json");
    EXPECT_EQ(names.name_for("https://a.test/x?"), "https___a_test_x_.json");
    // Both "/" and "?" map to "_", so this URL collides with the previous one and gets _2. Asking
    // again for the same URL below gives _3, not the earlier name.
    EXPECT_EQ(names.name_for("https://a.test/x/"), "https___a_test_x__2.json");
    EXPECT_EQ(names.name_for("https://a.test/x?"), "https___a_test_x__3.json");
}

TEST(UniqueFileNames, LongNamesStopAt200CharactersAnd250Bytes) {
    UniqueFileNames names(".json");
    const std::string ascii = "https://a.test/" + std::string(300, 'a');
    EXPECT_EQ(names.name_for(ascii), safe_filename_from_url(ascii).substr(0, 200) + ".json");
    // Two URLs that agree in their first 200 mapped characters no longer share a file.
    EXPECT_EQ(names.name_for(ascii + "b"), safe_filename_from_url(ascii).substr(0, 200) + "_2.json");

    // 200 two-byte letters would be 400 bytes: cut at a character boundary within 250.
    const std::string wide = "https://a.test/" + [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "é";
        return s;
    }();
    // The mapped prefix takes 15 bytes and ".json" 5, which leaves 230 bytes, or 115 two-byte
    // letters.
    const std::string name = names.name_for(wide);
    EXPECT_LE(name.size(), MAX_FILE_NAME_BYTES);
    // A two-byte letter that does not fit may leave one byte unused, hence the tolerance of one.
    EXPECT_GE(name.size(), MAX_FILE_NAME_BYTES - 1);
    EXPECT_TRUE(utf8::is_valid(name));
    EXPECT_TRUE(name.ends_with("é.json"));
    // The number must fit within the limit too, so the stem gives up more letters to make room for
    // "_2".
    const std::string again = names.name_for(wide);
    EXPECT_LE(again.size(), MAX_FILE_NAME_BYTES);
    EXPECT_TRUE(again.ends_with("é_2.json"));
}

}  // namespace
}  // namespace sitelens::output
