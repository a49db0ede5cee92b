// Charset detection and decoding, as browsers read a page's bytes: a byte-order mark first, then
// the Content-Type's label, then a <meta> in the first 1024 bytes (scanned the way the HTML
// standard's prescan does: comments and other tags skipped, attributes read with their quoting).
// Only the labels browsers know count (encoding_labels.cpp). Single-byte charsets decode through
// tables built once from ICU; the rest through ICU converters chosen because they read bytes as
// browsers do (checked byte by byte against a browser).
#include "sitelens/utils/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <map>
#include <memory>

#include "sitelens/utils/ascii.h"
#include "sitelens/utils/encoding_labels.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::charset {

namespace {

constexpr std::size_t PRESCAN_BYTES = 1024;
constexpr std::size_t DECODE_SLICE = 16 * 1024;

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view UTF16LE_BOM = "\xFF\xFE";
constexpr std::string_view UTF16BE_BOM = "\xFE\xFF";
// What browsers read a page in when it declares nothing (in most locales).
constexpr std::string_view FALLBACK = "windows-1252";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii::to_lower(text[at + i]) != prefix[i]) return false;
    }
    return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

// ICU's own substitute is U+001A for some single-byte charsets; one U+FFFD per bad sequence is
// what every other decoder of the crawl writes. `context`, when set, is what a lone byte 0x80
// means in a charset where ICU calls it an error and browsers do not.
void replace_with_fffd(const void* context, UConverterToUnicodeArgs* args, const char* bytes, int32_t length,
                       UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    UChar replacement = 0xFFFD;
    if (context != nullptr && length == 1 && bytes[0] == '\x80') replacement = *static_cast<const UChar*>(context);
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// Characters for bytes 0x80-0xFF of a single-byte charset; U+FFFD where the charset has none.
using UpperHalf = std::array<char32_t, 128>;

struct SingleByte {
    std::string_view encoding;
    const char* converter;  // the ICU table; null where ICU has none and the half is written below
};
constexpr std::array<SingleByte, 28> SINGLE_BYTE{{
    {"IBM866", "ibm-866_P100-1995"},         {"ISO-8859-2", "ibm-912_P100-1995"},   {"ISO-8859-3", "ibm-913_P100-2000"},
    {"ISO-8859-4", "ibm-914_P100-1995"},     {"ISO-8859-5", "ibm-915_P100-1995"},   {"ISO-8859-6", "ibm-1089_P100-1995"},
    {"ISO-8859-7", "ibm-9005_X110-2007"},    {"ISO-8859-8", "ibm-5012_P100-1999"},  {"ISO-8859-8-I", "ibm-5012_P100-1999"},
    {"ISO-8859-10", "iso-8859_10-1998"},     {"ISO-8859-13", "ibm-921_P100-1995"},  {"ISO-8859-14", "iso-8859_14-1998"},
    {"ISO-8859-15", "ibm-923_P100-1998"},    {"ISO-8859-16", nullptr},              {"KOI8-R", "ibm-878_P100-1996"},
    {"KOI8-U", "ibm-1168_P100-2002"},        {"macintosh", "macos-0_2-10.2"},       {"windows-874", "windows-874-2000"},
    {"windows-1250", "ibm-5346_P100-1998"},  {"windows-1251", "ibm-5347_P100-1998"}, {"windows-1252", "ibm-5348_P100-1997"},
    {"windows-1253", "ibm-5349_P100-1998"},  {"windows-1254", "ibm-5350_P100-1998"}, {"windows-1255", "ibm-9447_P100-2002"},
    {"windows-1256", "ibm-9448_X100-2005"},  {"windows-1257", "ibm-9449_P100-2002"}, {"windows-1258", "ibm-5354_P100-1998"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
}};

// The few bytes where ICU's table and browsers disagree (U+FFFD: browsers define no character).
struct ByteFix {
    std::string_view encoding;
    unsigned char byte;
    char32_t character;
};
constexpr std::array<ByteFix, 12> BYTE_FIXES{{
    {"KOI8-U", 0xAE, 0x045E},      {"KOI8-U", 0xBE, 0x040E},      {"windows-874", 0xDB, 0xFFFD},
    {"windows-874", 0xDC, 0xFFFD}, {"windows-874", 0xDD, 0xFFFD}, {"windows-874", 0xDE, 0xFFFD},
    {"windows-874", 0xFC, 0xFFFD}, {"windows-874", 0xFD, 0xFFFD}, {"windows-874", 0xFE, 0xFFFD},
    {"windows-874", 0xFF, 0xFFFD}, {"windows-1253", 0xAA, 0xFFFD}, {"windows-1255", 0xCA, 0x05BA},
}};

// ISO-8859-16 from 0xA0 (0x80-0x9F are the C1 controls); the ICU data Debian ships lacks it.
constexpr std::array<char16_t, 96> ISO_8859_16_FROM_A0{
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

UpperHalf upper_half_from_icu(const char* name) {
    UpperHalf half;
    half.fill(0xFFFD);
    const Converter converter = open_converter(name);
    if (!converter) return half;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), replace_with_fffd, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return half;
    for (std::size_t i = 0; i < half.size(); ++i) {
        const char byte = static_cast<char>(0x80 + i);
        std::array<UChar, 4> units{};
        status = U_ZERO_ERROR;
        const int32_t count = ucnv_toUChars(converter.get(), units.data(), units.size(), &byte, 1, &status);
        if (U_SUCCESS(status) && count == 1) half[i] = units[0];
    }
    return half;
}

UpperHalf upper_half_of(const SingleByte& charset) {
    UpperHalf half;
    if (charset.converter != nullptr) {
        half = upper_half_from_icu(charset.converter);
    } else {
        for (std::size_t i = 0; i < 0x20; ++i) half[i] = static_cast<char32_t>(0x80 + i);
        for (std::size_t i = 0x20; i < half.size(); ++i) half[i] = ISO_8859_16_FROM_A0[i - 0x20];
    }
    for (const auto& fix : BYTE_FIXES) {
        if (fix.encoding == charset.encoding) half[fix.byte - 0x80] = fix.character;
    }
    return half;
}

// The upper half of a single-byte charset, built once for all of them; null for other charsets.
const UpperHalf* upper_half(std::string_view encoding) {
    static const std::map<std::string_view, UpperHalf> halves = [] {
        std::map<std::string_view, UpperHalf> built;
        for (const auto& charset : SINGLE_BYTE) built.emplace(charset.encoding, upper_half_of(charset));
        UpperHalf user_defined;
        for (std::size_t i = 0; i < user_defined.size(); ++i) user_defined[i] = static_cast<char32_t>(0xF780 + i);
        built.emplace("x-user-defined", user_defined);
        return built;
    }();
    const auto found = halves.find(encoding);
    return found == halves.end() ? nullptr : &found->second;
}

std::string decode_single_byte(std::string_view bytes, const UpperHalf& half) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            utf8::append(out, half[byte - 0x80]);
        }
    }
    return out;
}

// The ICU converter for each multi-byte charset. ICU's aliases of the same names pick narrower
// tables than browsers read: its "euc-kr" lacks the extended Hangul, its "big5" the Hong Kong
// characters, its "gbk" the four-byte forms.
struct MultiByte {
    std::string_view encoding;
    const char* converter;
    UChar lone_0x80;  // what a lone 0x80 means where ICU calls it an error; 0 where it is one
    bool swaps_controls;  // IBM's table: 0x1A, 0x1C and 0x7F come out as U+001C, U+007F and U+001A
};
constexpr UChar NO_0x80 = 0;
constexpr std::array<MultiByte, 9> MULTI_BYTE{{
    {"GBK", "gb18030", 0x20AC, false},
    {"gb18030", "gb18030", 0x20AC, false},
    {"Big5", "ibm-1375_P100-2008", NO_0x80, false},
    {"EUC-JP", "euc-jp-2007", NO_0x80, false},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0", NO_0x80, false},
    {"Shift_JIS", "ibm-943_P15A-2003", 0x0080, true},
    {"EUC-KR", "windows-949-2000", NO_0x80, false},
    {"UTF-16BE", "UTF-16BE", NO_0x80, false},
    {"UTF-16LE", "UTF-16LE", NO_0x80, false},
}};

UChar unswapped(UChar unit) {
    switch (unit) {
        case 0x1C: return 0x1A;
        case 0x7F: return 0x1C;
        case 0x1A: return 0x7F;
        default: return unit;
    }
}

// UTF-16 code units as UTF-8. A surrogate pair may arrive split across two slices, so a lead
// surrogate at the end of one waits in `pending` for the next.
void append_utf16(std::string& out, const UChar* units, std::size_t count, UChar& pending) {
    for (std::size_t i = 0; i < count; ++i) {
        const UChar unit = units[i];
        const bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
        const bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
        if (pending != 0) {
            if (is_trail) {
                utf8::append(out, 0x10000 + ((static_cast<char32_t>(pending) - 0xD800) << 10) + (unit - 0xDC00));
                pending = 0;
                continue;
            }
            utf8::append(out, 0xFFFD);
            pending = 0;
        }
        if (is_lead) {
            pending = unit;
        } else {
            utf8::append(out, is_trail ? char32_t{0xFFFD} : char32_t{unit});
        }
    }
}

std::string decode_multi_byte(std::string_view bytes, const MultiByte& charset) {
    Converter converter = open_converter(charset.converter);
    if (!converter) return utf8::decode_lossy(bytes);
    UErrorCode status = U_ZERO_ERROR;
    const void* context = charset.lone_0x80 == NO_0x80 ? nullptr : &charset.lone_0x80;
    ucnv_setToUCallBack(converter.get(), replace_with_fffd, context, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return utf8::decode_lossy(bytes);

    // Into UTF-16 one buffer at a time; ICU keeps what did not fit for the next call.
    std::string out;
    out.reserve(bytes.size());
    std::array<UChar, DECODE_SLICE> units{};
    UChar pending = 0;
    const char* source = bytes.data();
    const char* const source_end = bytes.data() + bytes.size();
    for (;;) {
        UChar* target = units.data();
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, source_end, nullptr, true, &status);
        if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return utf8::decode_lossy(bytes);
        const auto count = static_cast<std::size_t>(target - units.data());
        if (charset.swaps_controls) {
            for (std::size_t i = 0; i < count; ++i) units[i] = unswapped(units[i]);
        }
        append_utf16(out, units.data(), count, pending);
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        if (pending != 0) utf8::append(out, 0xFFFD);
        return out;
    }
}

// `bytes` in a charset the label table names, as UTF-8.
std::string decode(std::string_view bytes, std::string_view encoding) {
    if (encoding == "UTF-8") return utf8::decode_lossy(bytes);
    // Charsets that smuggle markup past filters (ISO-2022-KR, HZ, ...): browsers show one U+FFFD.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(REPLACEMENT_CHARACTER);
    if (const UpperHalf* half = upper_half(encoding)) return decode_single_byte(bytes, *half);
    for (const auto& charset : MULTI_BYTE) {
        if (charset.encoding == encoding) return decode_multi_byte(bytes, charset);
    }
    return utf8::decode_lossy(bytes);
}

// UTF-8 bytes as text: moved when valid, with each invalid sequence replaced otherwise.
DecodedPage as_utf8(std::string bytes) {
    if (utf8::is_valid(bytes)) return {std::move(bytes), "UTF-8"};
    return {utf8::decode_lossy(bytes), "UTF-8"};
}

// A <meta> cannot switch a page to a charset its own ASCII bytes could not be read in, nor to
// the private-use one.
std::string_view meta_encoding(std::string_view encoding) {
    if (encoding == "UTF-16BE" || encoding == "UTF-16LE") return "UTF-8";
    if (encoding == "x-user-defined") return "windows-1252";
    return encoding;
}

// One attribute of a tag at `at`, which moves past it; none at the end of the tag.
struct Attribute {
    std::string name;
    std::string value;
};

std::optional<Attribute> next_attribute(std::string_view text, std::size_t& at) {
    while (at < text.size() && (is_space(text[at]) || text[at] == '/')) ++at;
    if (at >= text.size() || text[at] == '>') return std::nullopt;
    Attribute attribute;
    while (at < text.size() && !is_space(text[at]) && text[at] != '=' && text[at] != '>' &&
           !(text[at] == '/' && !attribute.name.empty())) {
        attribute.name += ascii::to_lower(text[at++]);
    }
    while (at < text.size() && is_space(text[at])) ++at;
    if (at >= text.size() || text[at] != '=') return attribute;
    ++at;
    while (at < text.size() && is_space(text[at])) ++at;
    if (at >= text.size()) return attribute;
    if (text[at] == '"' || text[at] == '\'') {
        const char quote = text[at++];
        const std::size_t end = text.find(quote, at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        attribute.value = text.substr(at, stop - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        return attribute;
    }
    while (at < text.size() && !is_space(text[at]) && text[at] != '>') attribute.value += text[at++];
    return attribute;
}

// The charset of a <meta content> value ("text/html; charset=koi8-r"), as browsers read it.
std::optional<std::string> charset_in_content(std::string_view content) {
    std::size_t at = 0;
    const std::string lowered = ascii::to_lower(content);
    for (;;) {
        at = lowered.find("charset", at);
        if (at == std::string::npos) return std::nullopt;
        at += 7;
        std::size_t next = at;
        while (next < content.size() && is_space(content[next])) ++next;
        if (next >= content.size() || content[next] != '=') continue;
        ++next;
        while (next < content.size() && is_space(content[next])) ++next;
        if (next >= content.size()) return std::nullopt;
        if (content[next] == '"' || content[next] == '\'') {
            const std::size_t end = content.find(content[next], next + 1);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(content.substr(next + 1, end - next - 1));
        }
        std::size_t end = next;
        while (end < content.size() && !is_space(content[end]) && content[end] != ';') ++end;
        return std::string(content.substr(next, end - next));
    }
}

// What one <meta> tag at `at` (just past "<meta") declares; `at` moves past the tag.
std::optional<std::string> meta_declaration(std::string_view text, std::size_t& at) {
    std::optional<std::string> charset;
    std::optional<std::string> content;
    bool content_type = false;
    while (auto attribute = next_attribute(text, at)) {
        if (attribute->name == "charset" && !charset) charset = attribute->value;
        if (attribute->name == "content" && !content) content = attribute->value;
        if (attribute->name == "http-equiv" && ascii::to_lower(trim(attribute->value)) == "content-type") content_type = true;
    }
    if (at < text.size()) ++at;  // the ">"
    if (charset) return charset;
    if (content_type && content) return charset_in_content(*content);
    return std::nullopt;
}

void skip_tag(std::string_view text, std::size_t& at) {
    while (next_attribute(text, at)) {
    }
    if (at < text.size()) ++at;
}

}  // namespace

std::optional<std::string> from_content_type(std::string_view content_type) {
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        const std::size_t end = content_type.find(';', at + 1);
        const std::string_view parameter = content_type.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
        at = end;
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || ascii::to_lower(trim(parameter.substr(0, equals))) != "charset") continue;
        std::string_view value = trim(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = trim(value.substr(1, value.size() - 2));
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> from_meta(std::string_view html) {
    const std::string_view text = html.substr(0, std::min(html.size(), PRESCAN_BYTES));
    std::size_t at = 0;
    while (at < text.size()) {
        at = text.find('<', at);
        if (at == std::string_view::npos) return std::nullopt;
        if (text.compare(at, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", at + 4);
            if (end == std::string_view::npos) return std::nullopt;
            at = end + 3;
        } else if (starts_with_ci(text, at, "<meta") && at + 5 < text.size() &&
                   (is_space(text[at + 5]) || text[at + 5] == '/')) {
            at += 5;
            if (auto label = meta_declaration(text, at); label && standard_encoding(*label)) return label;
        } else if (at + 1 < text.size() && (is_alpha(text[at + 1]) ||
                                            (text[at + 1] == '/' && at + 2 < text.size() && is_alpha(text[at + 2])))) {
            ++at;
            while (at < text.size() && !is_space(text[at]) && text[at] != '>') ++at;
            skip_tag(text, at);
        } else if (at + 1 < text.size() && (text[at + 1] == '!' || text[at + 1] == '/' || text[at + 1] == '?')) {
            const std::size_t end = text.find('>', at);
            if (end == std::string_view::npos) return std::nullopt;
            at = end + 1;
        } else {
            ++at;
        }
    }
    return std::nullopt;
}

std::optional<std::string> resolve_label(std::string_view label) {
    const auto encoding = standard_encoding(label);
    if (!encoding) return std::nullopt;
    return std::string(*encoding);
}

std::string to_utf8(std::string_view bytes, std::string_view label) {
    const auto encoding = standard_encoding(label);
    if (!encoding) return utf8::decode_lossy(bytes);
    return decode(bytes, *encoding);
}

DecodedPage decode_page_body(std::string bytes, std::optional<std::string_view> content_type, bool cut) {
    // A byte-order mark outranks any declaration; the mark itself stays in the text.
    if (bytes.starts_with(UTF8_BOM)) return as_utf8(std::move(bytes));
    if (bytes.starts_with(UTF16LE_BOM)) return {decode(bytes, "UTF-16LE"), "UTF-16LE"};
    if (bytes.starts_with(UTF16BE_BOM)) return {decode(bytes, "UTF-16BE"), "UTF-16BE"};

    std::optional<std::string_view> encoding;
    if (content_type) {
        if (const auto label = from_content_type(*content_type)) encoding = standard_encoding(*label);
    }
    if (!encoding) {
        if (const auto label = from_meta(bytes)) encoding = meta_encoding(*standard_encoding(*label));
    }
    if (encoding) {
        if (*encoding == "UTF-8") return as_utf8(std::move(bytes));
        return {decode(bytes, *encoding), std::string(*encoding)};
    }

    // Undeclared. Text in a legacy charset is almost never valid UTF-8, and valid UTF-8 is read
    // exactly as a declared UTF-8 page is.
    const std::string_view whole(bytes);
    const std::size_t broken_off = cut ? utf8::cut_tail_length(whole) : 0;
    if (utf8::is_valid(whole.substr(0, whole.size() - broken_off))) {
        if (broken_off == 0) return {std::move(bytes), "UTF-8"};
        return {utf8::decode_lossy(whole), "UTF-8"};
    }
    return {decode(bytes, FALLBACK), std::string(FALLBACK)};
}

std::string decode_page(std::string_view bytes, std::optional<std::string_view> content_type) {
    return decode_page_body(std::string(bytes), content_type).text;
}

}  // namespace sitelens::charset
