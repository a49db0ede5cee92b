// Charset detection (Content-Type parameter, <meta> prescan), label resolution as browsers read
// labels, and decoding to UTF-8 with U+FFFD for bytes a charset does not define.
#include "sitelens/utils/charset.h"

#include <gtest/gtest.h>

namespace sitelens::charset {
namespace {

// The label comes back as written: "ISO-8859-1" is not turned into "windows-1252" here. The
// parameter name is matched as a whole and without regard to case, so CHARSET counts and xcharset
// does not, and other parameters may stand before or after it. An empty value, quoted or not,
// gives nullopt just as a missing parameter does, so a caller sees one form of "no declaration".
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
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed value tells which row
    // failed.
    for (const auto& [value, expected] : cases) EXPECT_EQ(from_content_type(value), expected) << value;
}

// Finding a tag is not enough: its label must also be one that resolves, or the scan moves on to
// the next tag. The label found is returned in the page's own spelling. With http-equiv, the
// charset is taken from inside the content attribute, and the two attributes may come in either
// order. In the padded row the tag starts at offset 1100, wholly beyond the scanned part.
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
    // The cut to 80 characters keeps the message short for the row padded with 1100 spaces.
    for (const auto& [html, expected] : cases) EXPECT_EQ(from_meta(html), expected) << html.substr(0, 80);
}

// There are three kinds of result. Most labels give one canonical name, which many spellings can
// share. "replacement" means the label is known but its content is not to be decoded. nullopt
// means the label counts as no declaration, so page decoding looks further. The comparison is
// exact, so the capitals in "KOI8-R" and the lower case in "windows-1252" are part of what callers
// get.
TEST(Charset, ResolvesLabelsAsBrowsersDo) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" ISO-8859-1 ", "windows-1252"},
        {"latin1", "windows-1252"},
        {"US-ASCII", "windows-1252"},
        {"\t\n\f\rLaTiN1 ", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},
        {"gb2312", "GBK"},
        {"utf8", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"shift_jis", "Shift_JIS"},
        {"windows-31j", "Shift_JIS"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"big5-hkscs", "Big5"},
        {"koi8-r", "KOI8-R"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"iso-8859-16", "ISO-8859-16"},
        {"utf-16", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"x-user-defined", "x-user-defined"},
        {"iso-2022-kr", "replacement"},
        {"hz-gb-2312", "replacement"},
        {"csiso2022kr", "replacement"},
        {"iso-2022-cn", "replacement"},
        {"iso-2022-cn-ext", "replacement"},
        // Charsets ICU knows and browsers do not.
        {"utf-7", std::nullopt},
        {"cp037", std::nullopt},
        {"ibm-1047", std::nullopt},
        {"utf-32", std::nullopt},
        {"scsu", std::nullopt},
        {"iso-2022-jp-2", std::nullopt},
        {"cp936", std::nullopt},
        // Only ASCII white space is stripped, and no punctuation is forgiven.
        {"\xC2\xA0latin1", std::nullopt},
        {"latin-1", std::nullopt},
        {"no-such-charset", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [label, expected] : cases) EXPECT_EQ(resolve_label(label), expected) << label;
}

// The second argument is a raw label that is resolved before decoding, which is why "iso-8859-1"
// turns 0x80 into the euro sign. Some literals are split, as in "a\xA0" "b", because a hex escape
// takes in every hex digit that follows and would swallow the b.
TEST(Charset, DecodesToUtf8) {
    // windows-1252: 0x80 is the euro sign, 0x81 (undefined there) maps to U+0081.
    EXPECT_EQ(to_utf8("caf\xE9 \x80\x81", "iso-8859-1"), "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81");
    // Each KOI8-R byte is one letter and grows to two bytes: 0xF0 is U+041F, written D0 9F, so
    // four bytes become eight.
    EXPECT_EQ(to_utf8("\xF0\xCF\xCB\xC1", "koi8-r"), "\xD0\x9F\xD0\xBE\xD0\xBA\xD0\xB0");  // "Пока"
    // Here two bytes make one character: 82 A0 is U+3042, which takes three bytes in UTF-8.
    EXPECT_EQ(to_utf8("\x82\xA0", "shift_jis"), "\xE3\x81\x82");                           // "あ"
    // A sequence the charset does not define becomes one U+FFFD, never ICU's U+001A.
    EXPECT_EQ(to_utf8("a\xA0" "b", "shift_jis"), "a\xEF\xBF\xBD" "b");
    // 0x81 opens a two-byte sequence, but a space cannot end one. Only the lead byte is replaced
    // and the space is kept, so a stray byte does not swallow the text after it.
    EXPECT_EQ(to_utf8("a\x81 b", "gb2312"), "a\xEF\xBF\xBD b");
    // Labels browsers do not know read the bytes as UTF-8 too.
    EXPECT_EQ(to_utf8("+ADw-a+AD4-", "utf-7"), "+ADw-a+AD4-");
    // Unknown labels and UTF-8 read the bytes as UTF-8, invalid bytes replaced.
    EXPECT_EQ(to_utf8("caf\xC3\xA9\xFF", "x-unknown"), "caf\xC3\xA9\xEF\xBF\xBD");
    // Well-formed UTF-8 passes through byte for byte.
    EXPECT_EQ(to_utf8("caf\xC3\xA9", "UTF-8"), "caf\xC3\xA9");
}

TEST(Charset, DecodesLargeInputsAcrossBufferBoundaries) {
    // Enough three-byte characters that the output fills the decoder's buffer many times.
    std::string shift_jis;
    std::string utf8;
    // Each round adds two input bytes and three output bytes, so 100,000 bytes go in and 150,000
    // must come out.
    for (int i = 0; i < 50'000; ++i) {
        shift_jis += "\x82\xA0";
        utf8 += "\xE3\x81\x82";
    }
    // Comparing the whole string catches a character lost, doubled or split where one buffer ends
    // and the next begins.
    EXPECT_EQ(to_utf8(shift_jis, "shift_jis"), utf8);
}

TEST(Charset, PageDecodingPrefersTheHeaderThenTheMeta) {
    // The byte 0xE9 shows which charset was used: it is U+00E9 (C3 A9) in latin1 and U+0418 (D0
    // 98) in koi8-r. The tag is ASCII, so it reads the same either way and stays in the output.
    const std::string page = "<meta charset=koi8-r><p>\xE9</p>";
    EXPECT_EQ(decode_page(page, "text/html; charset=latin1"), "<meta charset=koi8-r><p>\xC3\xA9</p>");
    EXPECT_EQ(decode_page(page, "text/html"), "<meta charset=koi8-r><p>\xD0\x98</p>");
    // "bogus" does not resolve, so the header steps aside and the result equals that of a page
    // with no header.
    EXPECT_EQ(decode_page(page, "text/html; charset=bogus"), "<meta charset=koi8-r><p>\xD0\x98</p>");
    EXPECT_EQ(decode_page(page, std::nullopt), "<meta charset=koi8-r><p>\xD0\x98</p>");
    // 0xE9 would open a three-byte UTF-8 sequence, but "<" cannot continue it, so one U+FFFD takes
    // its place and the closing tag survives. The declaration rules out falling back to
    // windows-1252.
    EXPECT_EQ(decode_page("<p>\xE9</p>", "text/html; charset=utf-8"), "<p>\xEF\xBF\xBD</p>");
    EXPECT_EQ(decode_page("<p>\xC3\xA9</p>", "text/html; charset=utf-8"), "<p>\xC3\xA9</p>");
}

TEST(Charset, PageDecodingChoosesBetweenDeclarationMarkUtf8AndWindows1252) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string name;
        std::string bytes;
        // nullopt stands for no header at all, "text/html" for a header without a charset. Both
        // leave the choice to the mark, the <meta> tag and the bytes.
        std::optional<std::string> content_type;
        // True when the body was truncated, which excuses an incomplete character at its very end
        // and nothing earlier.
        bool cut;
        std::string text;
        // The canonical name of the charset used for decoding, not the label that was declared.
        std::string charset;
    };
    // The two bytes E2 82 begin a three-byte character. In a cut body they become one U+FFFD and
    // the page stays UTF-8. In an uncut body they make it invalid UTF-8, so all of it is read as
    // windows-1252, and even the good pair C3 A9 turns into two characters. In the cut Latin-1
    // row, the E9 before a space is invalid in mid-text, so being cut does not help. Rows holding
    // zero bytes pass a length, since a std::string built from a bare literal would stop at the
    // first zero. A mark stays in the text as EF BB BF, also when it came from UTF-16.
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
         "caf\xD1\x86\xE2\x95\x98", "KOI8-R"},  // "cafц╘"
        {"a <meta> declaration wins", "<meta charset=koi8-r>\xE9", std::nullopt, false, "<meta charset=koi8-r>\xD0\x98",
         "KOI8-R"},
        {"declared UTF-8 keeps U+FFFD", "caf\xE9 \x80", "text/html; charset=utf-8", false, "caf" + R + " " + R, "UTF-8"},
        {"UTF-8 declared in <meta> keeps U+FFFD", "<meta charset=utf-8>caf\xE9", std::nullopt, false,
         "<meta charset=utf-8>caf" + R, "UTF-8"},
        {"a mark outranks a declared charset", "\xEF\xBB\xBF" "caf\xC3\xA9", "text/html; charset=latin1", false,
         "\xEF\xBB\xBF" "caf\xC3\xA9", "UTF-8"},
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
        // Text and charset come from one call and are checked separately, so a right text under a
        // wrong name still fails.
        const auto decoded = decode_page_body(c.bytes, c.content_type, c.cut);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        EXPECT_EQ(decoded.charset, c.charset) << c.name;
    }
}

// Where a browser reads bytes differently from ICU's table of the same name, the page is read as
// the browser reads it.
TEST(Charset, DecodesBytesAsBrowsersDo) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string label;
        std::string bytes;
        std::string text;
    };
    // In x-user-defined, bytes from 0x80 up land in the private use area: 0x80 is U+F780 (EF 9E
    // 80) and 0xFF is U+F7FF (EF 9F BF). In the utf-16be row, D83D DE00 is a surrogate pair for
    // U+1F600 and gives four bytes, while the lone D83D in the utf-16le row gives one U+FFFD. A
    // replacement charset turns a whole non-empty body into a single U+FFFD, and an empty one
    // stays empty.
    const std::vector<Case> cases = {
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // "Привет"
        // Extended Hangul and Hong Kong characters, which ICU's "euc-kr" and "big5" lack.
        {"euc-kr", "\x81\x41 \xB0\xA1", "\xEA\xB0\x82 \xEA\xB0\x80"},                 // "갂 가"
        {"big5", "\x87\x40 \xA4\x40", "\xE4\x8F\xB0 \xE4\xB8\x80"},                     // "䏰 一"
        // GBK is read as gb18030: four-byte forms, and 0x80 and 0xA2E3 are the euro sign.
        {"gb2312", "\x81\x30\x81\x30 \x80 \xA2\xE3 \xB0\xA1", "\xC2\x80 \xE2\x82\xAC \xE2\x82\xAC \xE5\x95\x8A"},
        {"gb18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
        // Shift_JIS: 0x80 is U+0080, and DEL and the other controls keep their places.
        {"shift_jis", "\x80\x7F\x1A\x1C\x82\xA0", "\xC2\x80\x7F\x1A\x1C\xE3\x81\x82"},
        {"euc-jp", "\xA4\xA2\x8E\xB1", "\xE3\x81\x82\xEF\xBD\xB1"},                      // "あｱ"
        {"iso-2022-jp", "\x1B$B$\"\x1B(B!", "\xE3\x81\x82!"},                           // "あ!"
        {"ibm866", "\x80\x7F\x1A", "\xD0\x90\x7F\x1A"},
        {"koi8-u", "\xAE\xBE", "\xD1\x9E\xD0\x8E"},                                      // "ўЎ"
        {"iso-8859-16", "\xA4\xAA\xDE\x81", "\xE2\x82\xAC\xC8\x98\xC8\x9A\xC2\x81"},     // "€ȘȚ", U+0081
        {"windows-1253", "\xAA\xE1", R + "\xCE\xB1"},
        {"windows-1255", "\xCA", "\xD6\xBA"},
        {"windows-874", "\xA1\xDB\xFF", "\xE0\xB8\x81" + R + R},
        {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"utf-16", std::string("h\0\xE9\0", 4), "h\xC3\xA9"},
        {"utf-16be", std::string("\0h\xD8\x3D\xDE\x00", 6), "h\xF0\x9F\x98\x80"},
        {"utf-16le", std::string("h\0\x3D\xD8", 4), "h" + R},
        {"iso-2022-kr", "\x1B$)C\x0E!!\x0F", R},
        {"replacement", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8(c.bytes, c.label), c.text) << c.label;
}

TEST(Charset, SingleByteCharsetsKeepAscii) {
    std::string ascii;
    // This covers all 128 values, the zero byte and the control characters included, so a decoder
    // that stops at zero or remaps a control is caught.
    for (int byte = 0; byte < 0x80; ++byte) ascii += static_cast<char>(byte);
    // The list also holds multi-byte charsets such as shift_jis and big5, where a byte below 0x80
    // outside a sequence stands for itself. UTF-16 could not join it, as it would read the bytes
    // in pairs.
    for (const char* label : {"ibm866", "iso-8859-2", "iso-8859-16", "koi8-u", "macintosh", "windows-874", "windows-1252",
                              "x-mac-cyrillic", "x-user-defined", "shift_jis", "euc-kr", "big5", "gbk", "euc-jp"}) {
        EXPECT_EQ(to_utf8(ascii, label), ascii) << label;
    }
}

// Pages as browsers read them: the mark first, then the header's label, then <meta>, counting
// only labels browsers know; then valid UTF-8 as UTF-8, else windows-1252.
TEST(Charset, PagesAreReadAsBrowsersReadThem) {
    const std::string R = "\xEF\xBF\xBD";
    const std::string MARK = "\xEF\xBB\xBF";
    const std::string privet_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    // The link is pure ASCII as it stands, but UTF-7 would read +ADw- as "<" and +AD4- as ">",
    // making a real tag of it. Expecting the same bytes back shows that no such reading took
    // place.
    const std::string utf7_link = "<p>+ADw-a href=+ACI-/hidden+ACI-+AD4-secret+ADw-/a+AD4-</p>";
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> content_type;
        std::string text;
        std::string charset;
    };
    // The source of a label can change its meaning. utf-16 is taken at its word in the header but
    // means UTF-8 in <meta>, since a tag that could be read as ASCII cannot sit in UTF-16 text.
    // x-user-defined likewise holds in the header and becomes windows-1252 in <meta>. Replacement
    // labels act the same from both places.
    const std::vector<Case> cases = {
        {"utf-7 in the header is no declaration", utf7_link, "text/html; charset=utf-7", utf7_link, "UTF-8"},
        {"utf-7 in <meta> is no declaration", "<meta charset=utf-7>" + utf7_link, "text/html",
         "<meta charset=utf-7>" + utf7_link, "UTF-8"},
        {"cp037 leaves an ASCII page as it is", "<title>Hello</title>", "text/html; charset=cp037",
         "<title>Hello</title>", "UTF-8"},
        {"an unknown label leaves Latin-1 to the fallback", "caf\xE9", "text/html; charset=x-klingon", "caf\xC3\xA9",
         "windows-1252"},
        {"iso-8859-1 is windows-1252", "\x80 caf\xE9", "text/html; charset=iso-8859-1", "\xE2\x82\xAC caf\xC3\xA9",
         "windows-1252"},
        {"us-ascii is windows-1252", "\x93hi\x94", "text/html; charset=us-ascii", "\xE2\x80\x9Chi\xE2\x80\x9D",
         "windows-1252"},
        {"a UTF-8 mark outranks windows-1251 in the header", MARK + privet_utf8, "text/html; charset=windows-1251",
         MARK + privet_utf8, "UTF-8"},
        {"a UTF-8 mark outranks windows-1251 in <meta>", MARK + "<meta charset=windows-1251>" + privet_utf8, std::nullopt,
         MARK + "<meta charset=windows-1251>" + privet_utf8, "UTF-8"},
        {"windows-1251 without a mark", "\xCF\xF0\xE8\xE2\xE5\xF2", "text/html; charset=windows-1251", privet_utf8,
         "windows-1251"},
        {"a UTF-16LE mark outranks the header", std::string("\xFF\xFEh\0i\0", 6), "text/html; charset=windows-1252",
         MARK + "hi", "UTF-16LE"},
        {"a UTF-16BE mark outranks the header", std::string("\xFE\xFF\0h\0i", 6), "text/html; charset=utf-8",
         MARK + "hi", "UTF-16BE"},
        {"utf-16 in the header without a mark is UTF-16LE", std::string("h\0i\0", 4), "text/html; charset=utf-16", "hi",
         "UTF-16LE"},
        {"utf-16 in <meta> means UTF-8", "<meta charset=utf-16>caf\xC3\xA9", std::nullopt,
         "<meta charset=utf-16>caf\xC3\xA9", "UTF-8"},
        {"x-user-defined in the header", "a\x80", "text/html; charset=x-user-defined", "a\xEF\x9E\x80", "x-user-defined"},
        {"x-user-defined in <meta> means windows-1252", "<meta charset=x-user-defined>\x80", std::nullopt,
         "<meta charset=x-user-defined>\xE2\x82\xAC", "windows-1252"},
        {"a replacement label in the header", "<title>T</title>", "text/html; charset=iso-2022-kr", R, "replacement"},
        {"a replacement label in <meta>", "<meta charset=hz-gb-2312><title>T</title>", std::nullopt, R, "replacement"},
        {"an empty body in a replacement charset", "", "text/html; charset=iso-2022-cn", "", "replacement"},
        {"an unknown header label leaves <meta> to decide", "<meta charset=koi8-r>\xE9", "text/html; charset=cp037",
         "<meta charset=koi8-r>\xD0\x98", "KOI8-R"},
        {"an unknown <meta> label is passed over", "<meta charset=utf-7><meta charset=windows-1251>\xCF",
         std::nullopt, "<meta charset=utf-7><meta charset=windows-1251>\xD0\x9F", "windows-1251"},
    };
    for (const auto& c : cases) {
        // Leaving out the cut flag must mean a complete body: the x-klingon row ends in a lone
        // 0xE9, which would count as an unfinished UTF-8 character if the body were taken as cut.
        const auto decoded = decode_page_body(c.bytes, c.content_type);
        EXPECT_EQ(decoded.text, c.text) << c.name;
        EXPECT_EQ(decoded.charset, c.charset) << c.name;
    }
}

}  // namespace
}  // namespace sitelens::charset
