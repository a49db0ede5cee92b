// Word runs by ICU character properties, with byte offsets into the borrowed text.
#include "sitelens/semantic/unicode_word_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace sitelens::semantic {

bool is_alphanumeric(char32_t cp) {
    // In ASCII only the letters are Alphabetic and only the digits numeric; most text is ASCII.
    if (cp < 0x80) return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_word_char(char32_t cp) { return cp == U'\'' || cp == U'-' || cp == U'_' || is_alphanumeric(cp); }

std::optional<WordSpan> next_word(std::string_view text, std::size_t from) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool in_word = false;
    std::size_t word_start = 0;
    for (auto i = static_cast<int32_t>(from); i < length;) {
        const auto start = static_cast<std::size_t>(i);
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        const bool word_char = cp >= 0 && is_word_char(static_cast<char32_t>(cp));
        if (word_char && !in_word) {
            in_word = true;
            word_start = start;
        } else if (!word_char && in_word) {
            return WordSpan{word_start, start};
        }
    }
    if (in_word) return WordSpan{word_start, text.size()};
    return std::nullopt;
}

bool UnicodeWordTokenStream::advance() {
    const auto word = next_word(text_, next_);
    if (!word) {
        next_ = text_.size();
        return false;
    }
    // Assigned into the one token, so its text keeps its capacity from word to word.
    current_.text.assign(text_.substr(word->first, word->last - word->first));
    current_.offset_from = word->first;
    current_.offset_to = word->last;
    current_.position = count_++;
    current_.position_length = 1;
    next_ = word->last;
    return true;
}

const Token& UnicodeWordTokenStream::token() const { return current_; }

Token& UnicodeWordTokenStream::token_mut() { return current_; }

}  // namespace sitelens::semantic
