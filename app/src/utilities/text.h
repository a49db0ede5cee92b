// Text helpers of the console: trimming and splitting at blanks, Unicode lower-casing, decimal
// integers, UTF-8 checks. "Blanks" are horizontal white space (Unicode Zs and tab); line breaks
// are not blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::app::text {

// Removes leading and trailing blanks; line breaks stay.
std::string trimBlanks(std::string_view text);

// Removes leading and trailing white space and line breaks.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Splits at every blank, dropping empty pieces.
std::vector<std::string> splitBlanks(std::string_view text);

// Full Unicode lower-casing of the whole text (context-sensitive rules such as the final sigma
// apply). Invalid UTF-8 is replaced first.
std::string lowercased(std::string_view text);

// A decimal integer: one optional leading "+" or "-", then one or more ASCII digits, nothing else,
// within the signed 64-bit range.
std::optional<int64_t> parseInt64(std::string_view text);

bool isValidUtf8(std::string_view text);

// Number of Unicode code points (invalid bytes count one each).
size_t countCodePoints(std::string_view text);

// The text after its first `count` code points.
std::string dropCodePoints(std::string_view text, size_t count);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);

// Every occurrence of `from` replaced by `to`, left to right.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

std::string join(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace quillmark::app::text
