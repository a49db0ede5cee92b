#include "sitelens/utils/unicode.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace sitelens::unicode {

namespace {

// Unicode White_Space below 0x80: tab to carriage return and the space.
bool is_ascii_white_space(std::uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < len) {
        if (s[begin] < 0x80) {
            if (!is_ascii_white_space(s[begin])) break;
            ++begin;
            continue;
        }
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = len;
    while (end > begin) {
        if (s[end - 1] < 0x80) {
            if (!is_ascii_white_space(s[end - 1])) break;
            --end;
            continue;
        }
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool ends_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    if (s[text.size() - 1] < 0x80) return is_ascii_white_space(s[text.size() - 1]);
    auto end = static_cast<int32_t>(text.size());
    UChar32 c;
    U8_PREV(s, 0, end, c);
    return c >= 0 && u_isUWhiteSpace(c);
}

std::string to_lower(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Runs of White_Space become one space; leading and trailing runs disappear. Bytes that are not
// valid UTF-8 are kept as they stand.
std::string collapse_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::int32_t i = 0; i < length;) {
        // ASCII, nearly all of any page, without the property lookup: its White_Space is tab to
        // carriage return and the space.
        const auto ascii_space = is_ascii_white_space;
        if (bytes[i] < 0x80) {
            if (ascii_space(bytes[i])) {
                pending_space = !out.empty();
                ++i;
                continue;
            }
            if (pending_space) out += ' ';
            pending_space = false;
            std::int32_t end = i + 1;
            while (end < length && bytes[end] < 0x80 && !ascii_space(bytes[end])) ++end;
            out.append(text.data() + i, static_cast<std::size_t>(end - i));
            i = end;
            continue;
        }
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

}  // namespace sitelens::unicode
