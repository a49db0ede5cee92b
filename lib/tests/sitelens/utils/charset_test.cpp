// Charset detection (Content-Type parameter, <meta> prescan), label resolution as browsers read
// labels, and decoding to UTF-8 with U+FFFD for bytes a charset does not define.
#include "sitelens/utils/charset.h"

#include <gtest/gtest.h>

namespace sitelens::charset {
namespace {

TEST(Charset, ReadsTheContentTypeParameter) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"text/html; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/html;charset=utf-8", "utf-8"},
        {"text/html; CHARSET = \"windows-1252\" ", "windows-1252"},
        {"text/html; boundary=x; charset=koi8-r; q=1", "koi8-r"},
        {"text/html", std::nullopt},
        {"text/html; charset=", std::nullopt},
        {"text/html; charset=\"\"", std::nullopt},
        {"text/html; xcharset=latin1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(from_content_type(value), expected) << value;
}

TEST(Charset, FindsTheMetaDeclarationNearTheTop) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"<html><head><meta charset=\"windows-1252\"></head>", "windows-1252"},
        {"<META CHARSET=latin1>", "latin1"},
        {"<meta charset='koi8-r'/>", "koi8-r"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">", "iso-8859-2"},
        {"<meta content='text/html;charset=\"shift_jis\"' http-equiv='content-type'>", "shift_jis"},
        // A content without http-equiv declares nothing.
        {"<meta name=\"description\" content=\"charset=latin1\">", std::nullopt},
        // Comments and attribute values are not tags.
        {"<!-- <meta charset=latin1> --><p title='<meta charset=koi8-r>'>x</p>", std::nullopt},
        // An unknown label is passed over for a later, known one.
        {"<meta charset=no-such-thing><meta charset=latin1>", "latin1"},
        {"<metadata charset=latin1>", std::nullopt},
        {std::string(1100, ' ') + "<meta charset=latin1>", std::nullopt},  // past the first 1024 bytes
        {"", std::nullopt},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(from_meta(html), expected) << html.substr(0, 80);
}

TEST(Charset, ResolvesLabelsAsBrowsersDo) {
    EXPECT_EQ(resolve_label(" ISO-8859-1 "), "windows-1252");
    EXPECT_EQ(resolve_label("latin1"), "windows-1252");
    EXPECT_EQ(resolve_label("US-ASCII"), "windows-1252");
    EXPECT_EQ(resolve_label("gb2312"), "GBK");
    EXPECT_EQ(resolve_label("utf8"), "UTF-8");
    EXPECT_TRUE(resolve_label("shift_jis"));
    EXPECT_TRUE(resolve_label("koi8-r"));
    EXPECT_EQ(resolve_label("no-such-charset"), std::nullopt);
    EXPECT_EQ(resolve_label(""), std::nullopt);
}

TEST(Charset, DecodesToUtf8) {
    // windows-1252: 0x80 is the euro sign, 0x81 (undefined there) maps to U+0081.
    EXPECT_EQ(to_utf8("caf\xE9 \x80\x81", "iso-8859-1"), "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81");
    EXPECT_EQ(to_utf8("\xF0\xCF\xCB\xC1", "koi8-r"), "\xD0\x9F\xD0\xBE\xD0\xBA\xD0\xB0");  // "Пока"
    EXPECT_EQ(to_utf8("\x82\xA0", "shift_jis"), "\xE3\x81\x82");                           // "あ"
    // A sequence the charset does not define becomes one U+FFFD, never ICU's U+001A.
    EXPECT_EQ(to_utf8("a\xA0" "b", "shift_jis"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_utf8("a\x81 b", "gb2312"), "a\xEF\xBF\xBD b");
    // Unknown labels and UTF-8 read the bytes as UTF-8, invalid bytes replaced.
    EXPECT_EQ(to_utf8("caf\xC3\xA9\xFF", "x-unknown"), "caf\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(to_utf8("caf\xC3\xA9", "UTF-8"), "caf\xC3\xA9");
}

TEST(Charset, DecodesLargeInputsAcrossBufferBoundaries) {
    // Enough three-byte characters that the output fills the decoder's buffer many times.
    std::string shift_jis;
    std::string utf8;
    for (int i = 0; i < 50'000; ++i) {
        shift_jis += "\x82\xA0";
        utf8 += "\xE3\x81\x82";
    }
    EXPECT_EQ(to_utf8(shift_jis, "shift_jis"), utf8);
}

TEST(Charset, PageDecodingPrefersTheHeaderThenTheMeta) {
    const std::string page = "<meta charset=koi8-r><p>\xE9</p>";
    EXPECT_EQ(decode_page(page, "text/html; charset=latin1"), "<meta charset=koi8-r><p>\xC3\xA9</p>");
    EXPECT_EQ(decode_page(page, "text/html"), "<meta charset=koi8-r><p>\xD0\x98</p>");
    EXPECT_EQ(decode_page(page, "text/html; charset=bogus"), "<meta charset=koi8-r><p>\xD0\x98</p>");
    EXPECT_EQ(decode_page(page, std::nullopt), "<meta charset=koi8-r><p>\xD0\x98</p>");
    EXPECT_EQ(decode_page("<p>\xE9</p>", "text/html; charset=utf-8"), "<p>\xEF\xBF\xBD</p>");
    EXPECT_EQ(decode_page("<p>\xC3\xA9</p>", "text/html; charset=utf-8"), "<p>\xC3\xA9</p>");
}

TEST(Charset, PageDecodingChoosesBetweenDeclarationMarkUtf8AndWindows1252) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> content_type;
        bool cut;
        std::string text;
        std::string charset;
    };
    const std::vector<Case> cases = {
        {"undeclared valid UTF-8 stays as it is", "<title>P\xC3\xA1gina \xE2\x82\xAC\xE2\x80\x9C</title>", "text/html",
         false, "<title>P\xC3\xA1gina \xE2\x82\xAC\xE2\x80\x9C</title>", "UTF-8"},
        {"undeclared ASCII", "<p>plain</p>", std::nullopt, false, "<p>plain</p>", "UTF-8"},
        {"undeclared Latin-1 is windows-1252", "<title>P\xE1gina sin declaraci\xF3n</title>", "text/html", false,
         "<title>P\xC3\xA1gina sin declaraci\xC3\xB3n</title>", "windows-1252"},
        // 0x80-0x9F are the euro sign, curly quotes and dashes in windows-1252, not C1 controls.
        {"undeclared 0x80-0x9F", "\x80 \x93" "cita\x94 \x85 \x96 \x99", std::nullopt, false,
         "\xE2\x82\xAC \xE2\x80\x9C" "cita\xE2\x80\x9D \xE2\x80\xA6 \xE2\x80\x93 \xE2\x84\xA2", "windows-1252"},
        {"an unknown label declares nothing", "caf\xE9", "text/html; charset=no-such-thing", false,
         "caf\xC3\xA9", "windows-1252"},
        {"a declared charset wins", "caf\xC3\xA9", "text/html; charset=koi8-r", false,
         "caf\xD1\x86\xE2\x95\x98", "koi8-r"},  // "cafц╘"
        {"a <meta> declaration wins", "<meta charset=koi8-r>\xE9", std::nullopt, false, "<meta charset=koi8-r>\xD0\x98",
         "koi8-r"},
        {"declared UTF-8 keeps U+FFFD", "caf\xE9 \x80", "text/html; charset=utf-8", false, "caf" + R + " " + R, "UTF-8"},
        {"UTF-8 declared in <meta> keeps U+FFFD", "<meta charset=utf-8>caf\xE9", std::nullopt, false,
         "<meta charset=utf-8>caf" + R, "UTF-8"},
        {"a declared charset outranks a mark", "\xEF\xBB\xBF" "caf\xE9", "text/html; charset=latin1", false,
         "\xC3\xAF\xC2\xBB\xC2\xBF" "caf\xC3\xA9", "windows-1252"},
        {"an undeclared UTF-8 page with a mark keeps U+FFFD", "\xEF\xBB\xBF" "caf\xC3\xA9\xE9", "text/html", false,
         "\xEF\xBB\xBF" "caf\xC3\xA9" + R, "UTF-8"},
        {"an undeclared UTF-16LE mark", std::string("\xFF\xFEh\0\xE9\0", 6), "text/html", false,
         "\xEF\xBB\xBFh\xC3\xA9", "UTF-16LE"},
        {"a UTF-16BE mark", std::string("\xFE\xFF\0h\x20\xAC", 6), std::nullopt, false, "\xEF\xBB\xBFh\xE2\x82\xAC",
         "UTF-16BE"},
        // A body cut at the cap inside a character is still UTF-8; an uncut one that ends so is not.
        {"cut inside a character", "caf\xC3\xA9 \xE2\x82", std::nullopt, true, "caf\xC3\xA9 " + R, "UTF-8"},
        {"ends inside a character, not cut", "caf\xC3\xA9 \xE2\x82", std::nullopt, false,
         "caf\xC3\x83\xC2\xA9 \xC3\xA2\xE2\x80\x9A", "windows-1252"},
        {"cut Latin-1", "caf\xE9 na\xEFve \xE9", std::nullopt, true, "caf\xC3\xA9 na\xC3\xAFve \xC3\xA9",
         "windows-1252"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_page_body(c.bytes, c.content_type, c.cut);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        EXPECT_EQ(decoded.charset, c.charset) << c.name;
    }
}

}  // namespace
}  // namespace sitelens::charset
