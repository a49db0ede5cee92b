// Word counting under Unicode word boundaries, with ASCII read without ICU's property lookups.
#include "sitelens/utils/word_count.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace sitelens::utils {

bool is_unicode_word_char(int c) {
    if (c < 0) return false;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

namespace {

// Whether the character that starts at byte `at` is a word character.
bool word_char_at(const uint8_t* s, int32_t at, int32_t len) {
    if (s[at] < 0x80) return is_ascii_word_char(s[at]);
    UChar32 c;
    U8_NEXT(s, at, len, c);
    return is_unicode_word_char(c);
}

}  // namespace

std::size_t count_ascii_words(std::string_view text) {
    return count_ascii_words_up_to(text, static_cast<std::size_t>(-1));
}

std::size_t count_ascii_words_up_to(std::string_view text, std::size_t limit) {
    if (limit == 0) return 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    std::size_t words = 0;
    bool previous_is_word = false;  // the character before the current run
    int32_t i = 0;
    while (i < len) {
        if (s[i] >= 0x80) {
            UChar32 c;
            U8_NEXT(s, i, len, c);
            previous_is_word = is_unicode_word_char(c);
            continue;
        }
        if (!is_ascii_letter(s[i])) {
            previous_is_word = is_ascii_word_char(s[i]);
            ++i;
            continue;
        }
        // A maximal run of ASCII letters.
        while (i < len && is_ascii_letter(s[i])) ++i;
        const bool next_is_word = i < len && word_char_at(s, i, len);
        if (!previous_is_word && !next_is_word && ++words == limit) return words;
        previous_is_word = true;
    }
    return words;
}

}  // namespace sitelens::utils
