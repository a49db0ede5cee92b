// The e-mail and bare-domain patterns of the keyword tokenizer as linear scanners. They find
// exactly the leftmost-first matches of
//   EMAIL_PATTERN  \b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Z|a-z]{2,}\b
//   DOMAIN_PATTERN \b([a-z0-9]+(-[a-z0-9]+)*\.)+[a-z]{2,}\b
// with \b the Unicode word boundary (word class: Alphabetic, marks, Nd, Pc, Join_Control), but
// skip the start positions a backtracking engine would retry one by one, which made long runs of
// "a.a.a..." without white space cost quadratic time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sitelens::semantic {

struct TextSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const TextSpan&) const = default;
};

// Non-overlapping matches, left to right. The text must be valid UTF-8.
std::vector<TextSpan> find_email_addresses(std::string_view text);
std::vector<TextSpan> find_domain_names(std::string_view text);

// True when a Unicode word boundary lies at byte offset `at` (a character boundary).
bool is_word_boundary(std::string_view text, std::size_t at);

// The text with every span replaced by `replacement`; spans are ordered and disjoint.
std::string replace_spans(std::string_view text, const std::vector<TextSpan>& spans, std::string_view replacement);

}  // namespace sitelens::semantic
