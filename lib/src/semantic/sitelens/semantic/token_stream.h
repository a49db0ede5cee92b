// The token record and token-stream interface the keyword tokenizer plugs into, and the
// lower-casing filter chained behind it. The word splitter itself is in unicode_word_tokenizer.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitelens::semantic {

// One word cut from a text: its (possibly rewritten) text, the byte span it came from and its
// index in the stream.
struct Token {
    std::string text;
    std::size_t offset_from = 0;
    std::size_t offset_to = 0;
    std::size_t position = 0;
    std::size_t position_length = 1;

    bool operator==(const Token&) const = default;
};

class TokenStream {
public:
    virtual ~TokenStream() = default;
    // Moves to the next token; false once there is none.
    virtual bool advance() = 0;
    // The current token. Before the first advance, or after the last, an empty token.
    virtual const Token& token() const = 0;
    virtual Token& token_mut() = 0;
};

// Lower-cases each code point on its own with the full Unicode mapping (root locale), so no
// context rule applies: "İ" becomes "i" + U+0307 and "Σ" is always "σ". The byte length may change.
std::string lower_case_per_char(std::string_view text);
// The same, written over `out` (which keeps its capacity, so a reused buffer does not allocate).
void lower_case_per_char(std::string_view text, std::string& out);

// Lower-casing filter: advances the stream it wraps and lower-cases the current token in place.
// The wrapped stream must outlive the filter.
class LowerCaserStream final : public TokenStream {
public:
    explicit LowerCaserStream(TokenStream& inner) : inner_(inner) {}

    bool advance() override;
    const Token& token() const override { return inner_.token(); }
    Token& token_mut() override { return inner_.token_mut(); }

private:
    TokenStream& inner_;
    std::string lowered_;  // swapped with the token's text, so neither buffer is made anew per word
};

}  // namespace sitelens::semantic
