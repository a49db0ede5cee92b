// Words of a page's text, the one rule every count of them follows. A word is a run of letters of
// any script with their combining marks (and joiners), standing between characters that are no
// word characters: a run that touches a digit of any script or a connector such as "_" is no word
// ("abc123", "snake_case"), and anything else ends a word (white space, punctuation, so "don't" is
// two). Han, Hiragana and Katakana, written without spaces, are one word per character, and they
// also end a run of other letters beside them ("中文abc" is three). ASCII letters are read without
// ICU's property lookups: text is nearly all ASCII.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace sitelens::utils {

std::size_t count_words(std::string_view text);
// The same count, stopping once it reaches `limit` (for "at least so many words" tests).
std::size_t count_words_up_to(std::string_view text, std::size_t limit);

// The words of a text, one after another, as the bytes they span (an ideograph's word is the
// character alone: marks after it count toward no word).
class WordScanner {
public:
    explicit WordScanner(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace sitelens::utils
