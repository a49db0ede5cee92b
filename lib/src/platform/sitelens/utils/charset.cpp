// Charset detection and decoding. The <meta> scan follows the shape of the HTML standard's
// prescan (comments and other tags skipped, attributes read with their quoting) over the first
// 1024 bytes; label resolution follows the WHATWG Encoding Standard where it differs from ICU's
// aliases (ICU reads "iso-8859-1" as true Latin-1, browsers as windows-1252).
#include "sitelens/utils/ascii.h"
#include "sitelens/utils/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <memory>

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

// Labels the WHATWG Encoding Standard (CC BY 4.0) gives a decoder other
// than the one ICU's alias of the same name would pick.
struct LabelOverride {
    std::string_view label;
    std::string_view decoder;
};
constexpr std::array<LabelOverride, 26> LABEL_OVERRIDES{{
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"},      {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},          {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},     {"iso-ir-100", "windows-1252"},  {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},       {"iso_8859-1", "windows-1252"},  {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},             {"latin1", "windows-1252"},      {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},   {"x-cp1252", "windows-1252"},    {"chinese", "GBK"},
    {"csgb2312", "GBK"},                {"csiso58gb231280", "GBK"},      {"gb2312", "GBK"},
    {"gb_2312", "GBK"},                 {"gb_2312-80", "GBK"},           {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},               {"x-gbk", "GBK"},
}};

constexpr std::array<std::string_view, 6> UTF8_LABELS{"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                                                      "utf-8",             "utf8",          "x-unicode20utf8"};

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

// ICU's own substitute is U+001A for some single-byte charsets; one U+FFFD per bad sequence is
// what every other decoder of the crawl writes.
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                       UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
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

// UTF-8 bytes as text: moved when valid, with each invalid sequence replaced otherwise.
DecodedPage as_utf8(std::string bytes) {
    if (utf8::is_valid(bytes)) return {std::move(bytes), "UTF-8"};
    return {utf8::decode_lossy(bytes), "UTF-8"};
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
            if (auto label = meta_declaration(text, at); label && resolve_label(*label)) return label;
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
    const std::string key = ascii::to_lower(trim(label));
    if (key.empty()) return std::nullopt;
    for (const auto& utf8_label : UTF8_LABELS) {
        if (key == utf8_label) return std::string("UTF-8");
    }
    for (const auto& entry : LABEL_OVERRIDES) {
        if (key == entry.label) return std::string(entry.decoder);
    }
    if (!open_converter(key)) return std::nullopt;
    return key;
}

std::string to_utf8(std::string_view bytes, std::string_view label) {
    const auto decoder = resolve_label(label);
    if (!decoder || *decoder == "UTF-8") return utf8::decode_lossy(bytes);
    Converter converter = open_converter(*decoder);
    if (!converter) return utf8::decode_lossy(bytes);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), replace_with_fffd, nullptr, nullptr, nullptr, &status);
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
        append_utf16(out, units.data(), static_cast<std::size_t>(target - units.data()), pending);
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        if (pending != 0) utf8::append(out, 0xFFFD);
        return out;
    }
}

DecodedPage decode_page_body(std::string bytes, std::optional<std::string_view> content_type, bool cut) {
    std::optional<std::string> label;
    if (content_type) {
        if (auto named = from_content_type(*content_type); named && resolve_label(*named)) label = std::move(named);
    }
    if (!label) label = from_meta(bytes);
    if (label) {
        auto decoder = resolve_label(*label);
        if (*decoder == "UTF-8") return as_utf8(std::move(bytes));
        return {to_utf8(bytes, *label), std::move(*decoder)};
    }
    // A declared charset is read as it always was; without one, a byte-order mark decides.
    if (bytes.starts_with(UTF8_BOM)) return as_utf8(std::move(bytes));
    if (bytes.starts_with(UTF16LE_BOM)) return {to_utf8(bytes, "utf-16le"), "UTF-16LE"};
    if (bytes.starts_with(UTF16BE_BOM)) return {to_utf8(bytes, "utf-16be"), "UTF-16BE"};

    // Undeclared. Text in a legacy charset is almost never valid UTF-8, and valid UTF-8 is read
    // exactly as a declared UTF-8 page is.
    const std::string_view whole(bytes);
    const std::size_t broken_off = cut ? utf8::cut_tail_length(whole) : 0;
    if (utf8::is_valid(whole.substr(0, whole.size() - broken_off))) {
        if (broken_off == 0) return {std::move(bytes), "UTF-8"};
        return {utf8::decode_lossy(whole), "UTF-8"};
    }
    return {to_utf8(bytes, FALLBACK), std::string(FALLBACK)};
}

std::string decode_page(std::string_view bytes, std::optional<std::string_view> content_type) {
    return decode_page_body(std::string(bytes), content_type).text;
}

}  // namespace sitelens::charset
