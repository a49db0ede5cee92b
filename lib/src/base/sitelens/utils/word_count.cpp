// Word scanning over ICU character properties, with ASCII read from a table.
#include "sitelens/utils/word_count.h"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

namespace sitelens::utils {
namespace {

// What a character does to a word, as bits so that a run gathers what it holds. Letter, Extend
// and Glue together are the word characters of Unicode regular expressions (Alphabetic, Mark,
// Decimal_Number, Connector_Punctuation, Join_Control): a run of them is one word when it holds a
// letter and no Glue.
using Kind = std::uint8_t;
constexpr Kind OTHER = 0;       // ends a word
constexpr Kind LETTER = 1;      // a letter outside Han, Hiragana and Katakana
constexpr Kind EXTEND = 2;      // a combining mark or joiner: belongs to the letters it stands with
constexpr Kind GLUE = 4;        // a digit or connector: the run it touches is no word
constexpr Kind IDEOGRAPH = 8;   // a letter of Han, Hiragana or Katakana: a word of its own
constexpr Kind NOT_ASCII = 16;  // in the byte table only: the character must be decoded

constexpr auto BYTE_KINDS = [] {
    std::array<Kind, 0x100> kinds{};
    for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = LETTER;
    for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = LETTER;
    for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = GLUE;
    kinds['_'] = GLUE;
    for (std::size_t byte = 0x80; byte < 0x100; ++byte) kinds[byte] = NOT_ASCII;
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
    if (c < 0) return OTHER;  // a malformed byte
    const auto category = U_GET_GC_MASK(c);
    // Marks first: some are Alphabetic (vowel signs), but they are no letter of their own.
    if ((category & U_GC_M_MASK) != 0) return EXTEND;
    if ((category & (U_GC_ND_MASK | U_GC_PC_MASK)) != 0) return GLUE;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return is_ideograph(c) ? IDEOGRAPH : LETTER;
    if (u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return EXTEND;
    return OTHER;
}

// The kinds of the Basic Multilingual Plane, where nearly every page's text lies, looked up once:
// a Chinese page would otherwise ask ICU three questions for each of its characters.
const Kind* bmp_kinds() {
    static Kind kinds[0x10000];
    [[maybe_unused]] static const bool filled = [] {
        for (UChar32 c = 0; c < 0x10000; ++c) kinds[c] = kind_of(c);
        return true;
    }();
    return kinds;
}

// One character: its kind and its length in bytes.
struct Step {
    Kind kind;
    std::uint8_t length;
};

// The character (not ASCII) at the start of `window`, which holds at most four bytes, so that
// the offsets stay within ICU's 32-bit lengths. Out of line, to keep the ASCII loop small.
[[gnu::noinline]] Step decode(std::string_view window) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(window.data());
    const auto size = static_cast<std::int32_t>(window.size());
    std::int32_t length = 0;
    UChar32 c;
    U8_NEXT(bytes, length, size, c);
    const Kind kind = c >= 0 && c < 0x10000 ? bmp_kinds()[static_cast<std::size_t>(c)] : kind_of(c);
    return {kind, static_cast<std::uint8_t>(length)};
}

Kind byte_kind(std::string_view text, std::size_t at) { return BYTE_KINDS[static_cast<unsigned char>(text[at])]; }

constexpr std::size_t NO_WORD = std::string_view::npos;

// Where the next word at or after `at` starts, with `at` moved past its end; NO_WORD (and `at` at
// the end) when none is left. Inline, so that counting runs without a call per word.
inline std::size_t next_word(std::string_view text, std::size_t& at) {
    while (at < text.size()) {
        const std::size_t start = at;
        Step first{byte_kind(text, at), 1};
        if (first.kind == NOT_ASCII) first = decode(text.substr(at, 4));
        at += first.length;
        if (first.kind == OTHER) continue;
        // An ideograph is a word of its own. Marks after it start the next run, where they change
        // nothing.
        if (first.kind == IDEOGRAPH) return start;
        Kind run = first.kind;
        while (at < text.size()) {
            const Kind kind = byte_kind(text, at);
            if ((kind & (LETTER | GLUE)) != 0) {  // ASCII, the common case, from the table alone
                run |= kind;
                ++at;
                continue;
            }
            if (kind == OTHER) break;
            const Step step = decode(text.substr(at, 4));
            if (step.kind == OTHER || step.kind == IDEOGRAPH) break;
            run |= step.kind;
            at += step.length;
        }
        if ((run & (LETTER | GLUE)) == LETTER) return start;
    }
    return NO_WORD;
}

}  // namespace

std::optional<std::string_view> WordScanner::next() {
    const std::size_t start = next_word(text_, at_);
    if (start == NO_WORD) return std::nullopt;
    return text_.substr(start, at_ - start);
}

std::size_t count_words(std::string_view text) { return count_words_up_to(text, static_cast<std::size_t>(-1)); }

std::size_t count_words_up_to(std::string_view text, std::size_t limit) {
    std::size_t words = 0;
    std::size_t at = 0;
    while (words < limit && next_word(text, at) != NO_WORD) ++words;
    return words;
}

}  // namespace sitelens::utils
