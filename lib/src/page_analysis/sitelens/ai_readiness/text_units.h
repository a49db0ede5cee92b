// Small Unicode text helpers the page AI-readiness checks share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitelens::ai_readiness::text_units {

// Words separated by White_Space.
std::size_t word_count(std::string_view text);
// The same count, stopping once it reaches `limit`.
std::size_t word_count_up_to(std::string_view text, std::size_t limit);
// Characters of the text after every run of White_Space became one space and the ends went.
std::size_t collapsed_chars(std::string_view text);
// Only the Alphabetic and Numeric characters, lower-cased.
std::string letters_and_digits_lower(std::string_view text);
// Letters, digits and White_Space kept (everything else dropped), words joined by single
// spaces, lower-cased.
std::string normalize(std::string_view text);

}  // namespace sitelens::ai_readiness::text_units
