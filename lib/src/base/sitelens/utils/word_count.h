// Counts ASCII-letter words the way "\b[a-zA-Z]+\b" does under Unicode word boundaries: a run of
// a-z/A-Z counts only when no Unicode word character (letter, mark, digit, connector, joiner)
// touches it, so "caf\u00e9" and "abc123" count 0 and "don't" counts 2.
#pragma once

#include <cstddef>
#include <string_view>

namespace sitelens::utils {

std::size_t count_ascii_words(std::string_view text);

// Unicode word character: Alphabetic, Mark, Decimal_Number, Connector_Punctuation, Join_Control.
bool is_unicode_word_char(int code_point);

}  // namespace sitelens::utils
