// The word splitter of the keyword tokenizer: a word is a maximal run of characters that are
// alphabetic or numeric in the Unicode sense, or the apostrophe, hyphen-minus or underscore.
// It does no dictionary segmentation: a run of CJK ideographs is one word.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sitelens/semantic/token_stream.h"

namespace sitelens::semantic {

// Word characters: Alphabetic, or numeric (Nd, Nl, No), or ' - _.
bool is_word_char(char32_t cp);
// Alphabetic or numeric in the Unicode sense (the word characters without ' - _).
bool is_alphanumeric(char32_t cp);

// Cuts the whole text into words on the first advance, then hands them out one by one.
// The text is borrowed and must outlive the stream; it should be valid UTF-8 (an ill-formed
// byte counts as U+FFFD, which is no word character).
class UnicodeWordTokenStream final : public TokenStream {
public:
    explicit UnicodeWordTokenStream(std::string_view text) : text_(text) {}

    bool advance() override;
    const Token& token() const override;
    Token& token_mut() override;

private:
    void cut();

    std::string_view text_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    Token empty_;
};

// Stateless: one fresh stream per text.
class UnicodeWordTokenizer {
public:
    UnicodeWordTokenStream token_stream(std::string_view text) const { return UnicodeWordTokenStream(text); }
};

}  // namespace sitelens::semantic
