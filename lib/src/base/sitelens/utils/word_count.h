// Counts ASCII-letter words the way "\b[a-zA-Z]+\b" does under Unicode word boundaries: a run of
// a-z/A-Z counts only when no Unicode word character (letter, mark, digit, connector, joiner)
// touches it, so "caf\u00e9" and "abc123" count 0 and "don't" counts 2.
#pragma once

#include <cstddef>
#include <string_view>

namespace sitelens::utils {

std::size_t count_ascii_words(std::string_view text);
// The same count, stopping once it reaches `limit` (for "at least so many words" tests).
std::size_t count_ascii_words_up_to(std::string_view text, std::size_t limit);

// Unicode word character: Alphabetic, Mark, Decimal_Number, Connector_Punctuation, Join_Control.
bool is_unicode_word_char(int code_point);

inline bool is_ascii_letter(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// is_unicode_word_char for a byte below 0x80, without the call: text is nearly all ASCII.
inline bool is_ascii_word_char(unsigned char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace sitelens::utils
