// The word splitter of the keyword tokenizer: a word is a maximal run of characters that are
// alphabetic or numeric in the Unicode sense, or the apostrophe, hyphen-minus or underscore.
// It does no dictionary segmentation: a run of CJK ideographs is one word.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "sitelens/semantic/token_stream.h"

namespace sitelens::semantic {

// Word characters: Alphabetic, or numeric (Nd, Nl, No), or ' - _.
bool is_word_char(char32_t cp);
// Alphabetic or numeric in the Unicode sense (the word characters without ' - _).
bool is_alphanumeric(char32_t cp);

// The byte span [first, last) of a word in a text.
struct WordSpan {
    std::size_t first = 0;
    std::size_t last = 0;
};
// The first word that starts at or after byte `from` (which must be a character boundary), or none.
std::optional<WordSpan> next_word(std::string_view text, std::size_t from);

// Cuts one word per advance, so only the current token is held however long the text.
// The text is borrowed and must outlive the stream; it should be valid UTF-8 (an ill-formed
// byte counts as U+FFFD, which is no word character).
class UnicodeWordTokenStream final : public TokenStream {
public:
    explicit UnicodeWordTokenStream(std::string_view text) : text_(text) {}

    bool advance() override;
    const Token& token() const override;
    Token& token_mut() override;

private:
    std::string_view text_;
    std::size_t next_ = 0;  // where the search for the next word starts
    std::size_t count_ = 0;
    Token current_;
};

// Stateless: one fresh stream per text.
class UnicodeWordTokenizer {
public:
    UnicodeWordTokenStream token_stream(std::string_view text) const { return UnicodeWordTokenStream(text); }
};

}  // namespace sitelens::semantic
