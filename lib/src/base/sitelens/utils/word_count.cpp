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

std::size_t count_ascii_words(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    std::size_t words = 0;
    bool previous_is_word = false;  // the character before the current run
    int32_t i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        const bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ascii_letter) {
            previous_is_word = is_unicode_word_char(c);
            continue;
        }
        // A maximal run of ASCII letters.
        while (i < len && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
        bool next_is_word = false;
        if (i < len) {
            int32_t j = i;
            UChar32 next;
            U8_NEXT(s, j, len, next);
            next_is_word = is_unicode_word_char(next);
        }
        if (!previous_is_word && !next_is_word) ++words;
        previous_is_word = true;
    }
    return words;
}

}  // namespace sitelens::utils
