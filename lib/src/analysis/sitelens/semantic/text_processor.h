// Turns free page text into keyword tokens: strips web addresses, e-mail addresses, bare domain
// names and punctuation, splits the rest into words, lower-cases them and keeps content words
// (3 to 50 bytes, not a number, not a stop word, at least three letters or digits, no web or file
// word). Also forms the word windows n-grams are counted from; the counting is keyword_analyzer.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/semantic/unicode_word_tokenizer.h"

namespace sitelens::semantic {

class TextProcessor {
public:
    // Always keeps tokens of 3 to 50 bytes.
    TextProcessor() = default;

    // The kept tokens in text order, duplicates included. Invalid UTF-8 is repaired first.
    // Safe to call from many threads at once.
    std::vector<std::string> tokenize(std::string_view text) const;

    // Every window of n consecutive tokens joined by single spaces, in window order; for n >= 2 a
    // window whose tokens are all the same word is dropped. Fewer than n tokens, or n == 0, give
    // an empty list.
    static std::vector<std::string> generate_ngrams(const std::vector<std::string>& tokens, std::size_t n);

    std::size_t min_len() const { return min_len_; }
    std::size_t max_len() const { return max_len_; }

private:
    bool keeps(const std::string& token) const;

    UnicodeWordTokenizer tokenizer_;
    std::size_t min_len_ = 3;
    std::size_t max_len_ = 50;
};

}  // namespace sitelens::semantic
