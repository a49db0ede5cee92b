// Turns free page text into keyword tokens: strips web addresses, e-mail addresses, bare domain
// names and punctuation, splits the rest into words, lower-cases them and keeps content words
// (3 to 50 bytes, not a number, not a stop word, at least three letters or digits, no web or file
// word). Also forms the word windows n-grams are counted from; the counting is keyword_analyzer.h.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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
    // The same tokens handed to `take` one at a time, none of them kept here: the view lasts for
    // the call only.
    void for_each_token(std::string_view text, const std::function<void(std::string_view)>& take) const;

    // Every window of n consecutive tokens joined by single spaces, in window order; for n >= 2 a
    // window whose tokens are all the same word is dropped. Fewer than n tokens, or n == 0, give
    // an empty list.
    static std::vector<std::string> generate_ngrams(const std::vector<std::string>& tokens, std::size_t n);

    std::size_t min_len() const { return min_len_; }
    std::size_t max_len() const { return max_len_; }

private:
    bool keeps(std::string_view token) const;

    UnicodeWordTokenizer tokenizer_;
    std::size_t min_len_ = 3;
    std::size_t max_len_ = 50;
};

// The last max_n tokens of a token list, from which the n-grams that end at the newest token are
// formed one at a time, so a long text never has all its words or windows held at once. The tokens
// are kept joined by single spaces, so every such n-gram is a suffix of one string. One rule for
// every window: for n >= 2, a window whose tokens are all the same word is dropped.
class NgramWindow {
public:
    explicit NgramWindow(std::size_t max_n) : lengths_(max_n) {}

    void push(std::string_view token);
    // The n tokens ending at the newest one joined by single spaces, valid until the next push.
    // None for n == 0, n > max_n, fewer than n tokens pushed, or a dropped window.
    std::optional<std::string_view> phrase(std::size_t n) const;

private:
    std::string joined_;
    std::vector<std::size_t> lengths_;  // of the tokens in joined_, a ring indexed by push count
    std::size_t pushed_ = 0;
};

}  // namespace sitelens::semantic
