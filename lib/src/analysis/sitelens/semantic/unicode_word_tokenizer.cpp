// Word runs by ICU character properties, with byte offsets into the borrowed text.
#include "sitelens/semantic/unicode_word_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace sitelens::semantic {

bool is_alphanumeric(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_word_char(char32_t cp) { return cp == U'\'' || cp == U'-' || cp == U'_' || is_alphanumeric(cp); }

// `index_` is one past the current token, and 0 means that none has been handed out. The first
// call cuts the whole text. Once the tokens run out `index_` stays put, so token() still returns
// the last one after advance() has returned false.
bool UnicodeWordTokenStream::advance() {
    if (index_ == 0 && !text_.empty() && tokens_.empty()) cut();
    if (index_ >= tokens_.size()) return false;
    ++index_;
    return true;
}

const Token& UnicodeWordTokenStream::token() const {
    if (index_ == 0 || index_ > tokens_.size()) return empty_;
    return tokens_[index_ - 1];
}

Token& UnicodeWordTokenStream::token_mut() {
    if (index_ == 0 || index_ > tokens_.size()) return empty_;
    return tokens_[index_ - 1];
}

void UnicodeWordTokenStream::cut() {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    const auto length = static_cast<int32_t>(text_.size());
    bool in_word = false;
    std::size_t word_start = 0;
    const auto close_word = [&](std::size_t end) {
        const std::size_t position = tokens_.size();
        // The end offset is exclusive and offsets count bytes: "a b-c" gives "a" at 0 to 1 and
        // "b-c" at 2 to 5, with positions 0 and 1.
        tokens_.push_back(Token{std::string(text_.substr(word_start, end - word_start)), word_start, end, position, 1});
        in_word = false;
    };
    for (int32_t i = 0; i < length;) {
        const auto start = static_cast<std::size_t>(i);
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        // U8_NEXT yields a negative value for an ill-formed sequence; it is tested before the cast
        // to an unsigned type, and such a sequence ends the current word.
        const bool word_char = cp >= 0 && is_word_char(static_cast<char32_t>(cp));
        if (word_char && !in_word) {
            in_word = true;
            word_start = start;
        } else if (!word_char && in_word) {
            close_word(start);
        }
    }
    // A word that runs to the end of the text meets no separator to close it.
    if (in_word) close_word(text_.size());
}

}  // namespace sitelens::semantic
