// Text helpers; Unicode classes and lower-casing come from ICU.
#include "utilities/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>

namespace quillmark::app::text {
namespace {

// Decodes the code point at `pos`; an invalid sequence yields -1 and advances one byte.
UChar32 nextCodePoint(std::string_view text, size_t& pos) {
    UChar32 c = 0;
    int32_t index = static_cast<int32_t>(pos);
    // U8_NEXT moves the index forward even on a bad sequence, so loops that run until the position
    // reaches the end finish on any input.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
    pos = static_cast<size_t>(index);
    return c;
}

// Decodes the code point that ends at `end`; returns its start in `start`.
UChar32 previousCodePoint(std::string_view text, size_t end, size_t& start) {
    UChar32 c = 0;
    int32_t index = static_cast<int32_t>(end);
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, index, c);
    start = static_cast<size_t>(index);
    return c;
}

// Tab is a control character, not a space separator, so it needs its own test. The no-break space
// U+00A0 is a separator and counts as blank; the -1 of an invalid sequence does not.
bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool isWhitespaceOrNewline(UChar32 c) {
    if (c < 0) return false;
    // Tab, line feed, vertical tab, form feed, carriage return and U+0085 are control characters,
    // which the category test below would miss.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Moves inward from both ends by whole code points, so a multi-byte character is never cut. For "
// a b " with blanks, begin stops at 2 and end at 5, which leaves "a b". Text made up only of
// matching characters brings begin to the end, the second loop does not run, and the result is
// empty. Invalid bytes match neither predicate, so trimming stops at them.
template <class Pred>
std::string trimWith(std::string_view text, Pred pred) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!pred(nextCodePoint(text, next))) break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end;
        if (!pred(previousCodePoint(text, end, start))) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string trimBlanks(std::string_view text) { return trimWith(text, isBlank); }

std::string trimWhitespaceAndNewlines(std::string_view text) { return trimWith(text, isWhitespaceOrNewline); }

std::vector<std::string> splitBlanks(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const UChar32 c = nextCodePoint(text, pos);
        if (isBlank(c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next
            // piece.
            current.clear();
        } else {
            current.append(text.substr(start, pos - start));
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::string lowercased(std::string_view text) {
    bool ascii = true;
    // Pure ASCII text needs no ICU conversion; a single byte of 0x80 or more sends the whole text
    // down the Unicode path.
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless i.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::optional<int64_t> parseInt64(std::string_view text) {
    size_t digitsStart = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) digitsStart = 1;
    if (digitsStart == text.size()) return std::nullopt;
    // Checking the digits here also rejects "+-5", which would otherwise reach from_chars as "-5"
    // once the plus is dropped.
    for (size_t i = digitsStart; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // from_chars takes a leading "-" but not "+".
    const std::string_view number = text[0] == '+' ? text.substr(1) : text;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Well-formed numbers can still be out of range: 9223372036854775808 is one past the maximum
    // and yields nullopt.
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

bool isValidUtf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size())
        if (nextCodePoint(text, pos) < 0) return false;
    return true;
}

size_t countCodePoints(std::string_view text) {
    size_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        nextCodePoint(text, pos);
        ++count;
    }
    return count;
}

std::string dropCodePoints(std::string_view text, size_t count) {
    size_t pos = 0;
    // A count beyond the end stops at the end and gives an empty string. For "éa" and 1, pos
    // becomes 2 and "a" remains.
    for (size_t i = 0; i < count && pos < text.size(); ++i) nextCodePoint(text, pos);
    return std::string(text.substr(pos));
}

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a longer suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position without moving pos, so the loop would never end.
    if (from.empty()) return text;
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t found = text.find(from, pos);
        if (found == std::string::npos) break;
        out.append(text, pos, found - pos);
        out.append(to);
        // The search resumes after the match in the source, so inserted text is not scanned again:
        // "aaa" with "aa" replaced by "b" gives "ba".
        pos = found + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(pieces[i]);
    }
    return out;
}

}  // namespace quillmark::app::text
