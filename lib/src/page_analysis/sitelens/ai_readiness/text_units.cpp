// Unicode word and character counting for the page AI-readiness checks, over ICU properties.
#include "sitelens/ai_readiness/text_units.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::ai_readiness::text_units {
namespace {

bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    // The number categories reach beyond the decimal digits: "½" is an other number, so it is
    // kept.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// White_Space, without the property lookup for ASCII (tab to carriage return, and the space).
bool is_white_space(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Hands the visitor each decoded character together with its source bytes, so a filter can append
// the bytes without encoding them again.
template <class Visit>
void for_each_char(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's macro works with signed 32-bit offsets, so the text has to be shorter than 2^31 bytes.
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        // Moves `at` past the character, by at least one byte even on malformed input, so the loop
        // ends.
        U8_NEXT(bytes, at, length, c);
        visit(c < 0 ? 0xFFFD : c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
}

}  // namespace

std::size_t word_count(std::string_view text) { return word_count_up_to(text, static_cast<std::size_t>(-1)); }

std::size_t word_count_up_to(std::string_view text, std::size_t limit) {
    std::size_t words = 0;
    // Needed because the count is compared only after it is incremented: a limit of 0 would never
    // match, and the whole text would be counted.
    if (limit == 0) return words;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    bool in_word = false;
    std::int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        const bool space = is_white_space(c < 0 ? 0xFFFD : c);
        // A word counts at its first character, so the scan can stop there: "a b c" with limit 2
        // returns on reaching "b".
        if (!space && !in_word && ++words == limit) return words;
        in_word = !space;
    }
    return words;
}

std::size_t collapsed_chars(std::string_view text) {
    std::size_t chars = 0;
    std::size_t words = 0;
    bool in_word = false;
    for_each_char(text, [&](UChar32 c, std::string_view) {
        const bool space = is_white_space(c);
        if (!space) {
            ++chars;
            if (!in_word) ++words;
        }
        in_word = !space;
    });
    // One space goes between neighbouring words: "  a  bc " has 3 characters in 2 words, so 3 + 2
    // - 1 = 4, the length of "a bc". Without words the subtraction would wrap, hence the 0.
    return words == 0 ? 0 : chars + words - 1;
}

std::string letters_and_digits_lower(std::string_view text) {
    std::string kept;
    for_each_char(text, [&](UChar32 c, std::string_view bytes) {
        // Malformed bytes arrive as U+FFFD, which is neither a letter nor a number, so they drop
        // out. "A-1 b" ends as "a1b".
        if (is_alphanumeric(c)) kept += bytes;
    });
    return unicode::to_lower(kept);
}

std::string normalize(std::string_view text) {
    std::string kept;
    for_each_char(text, [&](UChar32 c, std::string_view bytes) {
        if (is_alphanumeric(c) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) kept += bytes;
    });
    // Collapsing has to follow the filter: "Foo - Bar" first becomes "Foo", two spaces, "Bar", and
    // only then "foo bar".
    return unicode::to_lower(unicode::collapse_white_space(kept));
}

}  // namespace sitelens::ai_readiness::text_units
