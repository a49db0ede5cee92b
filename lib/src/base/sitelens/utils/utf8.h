// UTF-8 checks and repair. Strict validation refuses surrogates, overlongs and code points above
// U+10FFFF; lossy decoding replaces each maximal ill-formed subpart with one U+FFFD, as the
// Unicode standard and the WHATWG encoding standard prescribe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitelens::utf8 {

bool is_valid(std::string_view bytes);

// How many bytes at the end of `bytes` (0 to 3) begin a well-formed sequence that the end cuts
// short, as when a byte limit cut a text inside a character.
std::size_t cut_tail_length(std::string_view bytes);

// The bytes with every maximal ill-formed subpart replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate(std::string_view text, std::size_t max_bytes);

// Number of Unicode scalar values in valid UTF-8.
std::size_t count_chars(std::string_view text);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

}  // namespace sitelens::utf8
