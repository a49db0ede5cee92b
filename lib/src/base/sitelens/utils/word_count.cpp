// Word scanning over ICU character properties, with ASCII read from a table.
#include "sitelens/utils/word_count.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

namespace sitelens::utils {
namespace {

// What a character does to a word. Letter, Extend and Glue together are the word characters
// of Unicode regular expressions (Alphabetic, Mark, Decimal_Number, Connector_Punctuation,
// Join_Control): a run of them is one word when it holds a letter and no Glue.
enum class Kind : std::uint8_t {
    Other,      // ends a word
    Letter,     // a letter outside Han, Hiragana and Katakana
    Extend,     // a combining mark or joiner: belongs to the letters it stands with
    Glue,       // a digit or connector: the run it touches is no word
    Ideograph,  // a letter of Han, Hiragana or Katakana: a word of its own
};

constexpr auto ASCII_KINDS = [] {
    std::array<Kind, 0x80> kinds{};
    for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = Kind::Letter;
    for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = Kind::Letter;
    for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = Kind::Glue;
    kinds['_'] = Kind::Glue;
    return kinds;
}();

// No letter below U+3000 belongs to these three scripts, so the script lookups are skipped there.
constexpr UChar32 FIRST_IDEOGRAPH = 0x3000;

bool is_ideograph(UChar32 c) {
    // Script_Extensions, so that the prolonged sound mark and the kana iteration marks, shared by
    // both kana scripts, count as kana.
    return c >= FIRST_IDEOGRAPH && (uscript_hasScript(c, USCRIPT_HAN) || uscript_hasScript(c, USCRIPT_HIRAGANA) ||
                                    uscript_hasScript(c, USCRIPT_KATAKANA));
}

Kind kind_of(UChar32 c) {
    if (c < 0) return Kind::Other;  // a malformed byte
    const auto category = U_GET_GC_MASK(c);
    // Marks first: some are Alphabetic (vowel signs), but they are no letter of their own.
    if ((category & U_GC_M_MASK) != 0) return Kind::Extend;
    if ((category & (U_GC_ND_MASK | U_GC_PC_MASK)) != 0) return Kind::Glue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return is_ideograph(c) ? Kind::Ideograph : Kind::Letter;
    if (u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return Kind::Extend;
    return Kind::Other;
}

struct Read {
    Kind kind;
    std::size_t next;  // the offset after the character
};

Read read_non_ascii(std::string_view text, std::size_t at) {
    // A window of at most one character keeps the offsets within ICU's 32-bit lengths.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - at));
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes, i, window, c);
    return {kind_of(c), at + static_cast<std::size_t>(i)};
}

inline Read read(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return {ASCII_KINDS[byte], at + 1};
    return read_non_ascii(text, at);
}

}  // namespace

std::optional<std::string_view> WordScanner::next() {
    while (at_ < text_.size()) {
        const std::size_t start = at_;
        const Read first = read(text_, at_);
        at_ = first.next;
        if (first.kind == Kind::Other) continue;
        if (first.kind == Kind::Ideograph) {
            while (at_ < text_.size()) {
                const Read mark = read(text_, at_);
                if (mark.kind != Kind::Extend) break;
                at_ = mark.next;
            }
            return text_.substr(start, at_ - start);
        }
        bool letters = first.kind == Kind::Letter;
        bool glued = first.kind == Kind::Glue;
        while (at_ < text_.size()) {
            const Read more = read(text_, at_);
            if (more.kind == Kind::Other || more.kind == Kind::Ideograph) break;
            letters = letters || more.kind == Kind::Letter;
            glued = glued || more.kind == Kind::Glue;
            at_ = more.next;
        }
        if (letters && !glued) return text_.substr(start, at_ - start);
    }
    return std::nullopt;
}

std::size_t count_words(std::string_view text) { return count_words_up_to(text, static_cast<std::size_t>(-1)); }

std::size_t count_words_up_to(std::string_view text, std::size_t limit) {
    std::size_t words = 0;
    WordScanner scanner(text);
    while (words < limit && scanner.next()) ++words;
    return words;
}

}  // namespace sitelens::utils
