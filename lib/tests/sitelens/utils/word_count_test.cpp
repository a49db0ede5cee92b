// Word counts of page text: ASCII text counts exactly as the pattern "\b[a-zA-Z]+\b" (Unicode word
// boundaries) counted it, every word that pattern found is still a word, and letters of every
// script now make words, with Han and kana one word per character.
#include "sitelens/utils/word_count.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "sitelens/utils/regex.h"

namespace sitelens::utils {
namespace {

// The rule ASCII pages keep: runs of ASCII letters between Unicode word boundaries, \b spelt out
// over the Unicode word class (PCRE2's own \b leaves out marks and joiners).
#define WORD_CLASS "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]"
#define BOUNDARY "(?:(?<=" WORD_CLASS ")(?!" WORD_CLASS ")|(?<!" WORD_CLASS ")(?=" WORD_CLASS "))"
constexpr const char* ASCII_WORD_PATTERN = BOUNDARY "[a-zA-Z]+" BOUNDARY;

const Regex& ascii_words() {
    static const Regex PATTERN = Regex::compile(ASCII_WORD_PATTERN).value();
    return PATTERN;
}

std::vector<std::string_view> scanned(std::string_view text) {
    std::vector<std::string_view> words;
    WordScanner scanner(text);
    while (const auto word = scanner.next()) words.push_back(*word);
    return words;
}

std::string utf8(UChar32 c) {
    char bytes[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    return std::string(bytes, static_cast<std::size_t>(length));
}

// Texts from pieces that exercise every ASCII class the old rule told apart: letters of both
// cases, digits, "_", apostrophes, white space and other punctuation, control bytes.
std::string random_ascii_text(std::mt19937& random) {
    static const char* const pieces[] = {"a",  "Zq", "word", "it", "s",  "x",  "7", "42", "_",  "'",
                                         " ",  "  ", "\n",   "\t", "-",  ".",  ",", "!",  "\"", "(",
                                         "@",  "/",  "\x01", "\x7f", "`", "~",  "A", "b9", "_c"};
    std::uniform_int_distribution<std::size_t> length(0, 14);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::string text;
    for (std::size_t i = length(random); i > 0; --i) text += pieces[piece(random)];
    return text;
}

TEST(WordCount, AsciiTextCountsAsBefore) {
    std::mt19937 random(20261218);
    for (int i = 0; i < 200000; ++i) {
        const std::string text = random_ascii_text(random);
        const std::size_t expected = ascii_words().find_all(text).size();
        ASSERT_EQ(count_words(text), expected) << '"' << text << '"';
        ASSERT_EQ(count_words_up_to(text, 2), std::min<std::size_t>(expected, 2)) << '"' << text << '"';
    }
    // Every byte below 0x80 between two words and glued to one.
    for (int byte = 0; byte < 0x80; ++byte) {
        const std::string between = "ab" + std::string(1, static_cast<char>(byte)) + "cd";
        EXPECT_EQ(count_words(between), ascii_words().find_all(between).size()) << byte;
    }
}

// Mixed with other scripts, marks, digits and joiners, ASCII words found before are found still,
// with the same bytes.
TEST(WordCount, EveryWordOfTheOldRuleIsStillAWord) {
    static const char* const pieces[] = {"ab", "Q", "it", "'", " ", "1", "_", "\u00e9", "\u0301", "\u00b2",
                                         "\u200d", "\u0663", "\u4e2d", "\u3042", "\u0416", "\u3000", "\u2019",
                                         "\u30fc", "\xff", "\U0001F600"};
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += pieces[piece(random)];
        const auto words = scanned(text);
        // The pattern needs valid UTF-8; a malformed byte is no word character to either rule.
        std::string valid = text;
        for (auto& c : valid)
            if (c == '\xff') c = ' ';
        for (const auto& old_word : ascii_words().find_all(valid)) {
            const bool kept = std::any_of(words.begin(), words.end(), [&](std::string_view word) {
                return static_cast<std::size_t>(word.data() - text.data()) == old_word.start &&
                       word.size() == old_word.end - old_word.start;
            });
            ASSERT_TRUE(kept) << '"' << text << "\" lost \"" << old_word.text << '"';
        }
    }
}

TEST(WordCount, LettersOfEveryScriptMakeWords) {
    const struct {
        std::string_view text;
        std::size_t words;
    } cases[] = {
        // English, as before.
        {"", 0},
        {"hello world", 2},
        {"it's", 2},
        {"don't", 2},
        {"end.", 1},
        {"abc123", 0},
        {"abc123 def", 1},
        {"x_y z", 1},
        {"a-b c", 3},
        {"one\u00a0two", 2},  // a no-break space ends a word
        {"x\u00b2", 1},       // a superscript digit is no digit that glues
        {"a\xff" "b", 2},     // nor is a malformed byte
        {"\xe2\x80" "ab", 1}, // a truncated sequence before a run
        {"hi\U0001F600there", 2},
        // Accented Latin, precomposed and with combining marks.
        {"Na\u00efve fa\u00e7ade \u00fcber", 3},
        {"caf\u00e9 au lait", 3},
        {"e\u0301te\u0301", 1},
        {"ab\u0301 cd", 2},
        {"l'\u00e9t\u00e9", 2},           // an apostrophe still splits
        {"fa\u00e7ade\u2019s", 2},        // so does a typographic one
        {"se\u00f1or123", 0},             // glued to digits, as before
        {"\u0301abc", 1},                 // a mark with no letter before it belongs to the letters after
        {"\u0301", 0},                    // a mark alone is no word
        {"a\u200db c", 2},                // a joiner belongs to the letters around it
        {"\uff48\uff45\uff4c\uff4c\uff4f", 1},  // full-width Latin
        {"\uff41\uff42\uff43\uff11", 0},        // glued to a full-width digit
        {"a\u203fb", 0},                  // a connector other than "_" glues too
        // Cyrillic, Greek, Hebrew, Arabic, Devanagari, Korean.
        {"\u041f\u0440\u0438\u0432\u0435\u0442 \u043d\u043e\u0432\u044b\u0439 \u043c\u0438\u0440", 3},
        {"\u043c\u0438\u04402024", 0},
        {"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5", 2},
        {"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", 2},
        {"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", 2},
        {"\u0643\u064e\u062a\u064e\u0628\u064e", 1},         // with vowel marks
        {"\u0627\u0644\u0639\u062f\u062f\u0663", 0},          // glued to an Arabic-Indic digit
        {"\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645", 1},  // Persian, a non-joiner inside
        {"\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e", 2},
        {"\u0967\u0968\u0969", 0},                                 // Devanagari digits
        {"\uc548\ub155\ud558\uc138\uc694 \uc138\uacc4", 2},        // Hangul is written with spaces
        {"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a", 1},  // Thai: one run, one word
        // Chinese and Japanese: one word per character, whatever stands beside it.
        {"\u4f60\u597d\u4e16", 3},
        {"\u4f60\u597d\uff0c\u4e16\u754c\u3002", 4},
        {"2024\u5e74", 1},
        {"\u7b2c3\u7ae0", 2},
        {"\u3053\u3093\u306b\u3061\u306f", 5},
        {"\u30b3\u30fc\u30d2\u30fc", 4},                      // the prolonged sound mark is a character too
        {"\uff76\uff80\uff76\uff85", 4},                      // half-width katakana
        {"\u304b\u3099", 1},                                  // a voiced mark belongs to its kana
        {"\u6771\u4eac\u30bf\u30ef\u30fc", 5},
        // Mixed.
        {"\u4e2d\u6587abc", 3},
        {"abc\u4e2d\u6587def", 4},
        {"iPhone15\u624b\u673a", 2},
        {"Hello \u043c\u0438\u0440 \u4f60\u597d", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_words(c.text), c.words) << c.text;
        EXPECT_EQ(scanned(c.text).size(), c.words) << c.text;
    }
}

TEST(WordCount, ScannerYieldsTheWordsBytes) {
    EXPECT_EQ(scanned("Na\u00efve, \u4e2d\u6587abc l'\u00e9t\u00e9 x1 \u304b\u3099! \u4e2d\u0301abc"),
              (std::vector<std::string_view>{"Na\u00efve", "\u4e2d", "\u6587", "abc", "l", "\u00e9t\u00e9", "\u304b",
                                             "\u4e2d", "\u0301abc"}));
}

// Every letter of Unicode, twice over: one word, or two in Han, Hiragana and Katakana; every digit
// and connector keeps a letter beside it from being a word.
TEST(WordCount, EveryLetterAndDigitOfUnicode) {
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const auto category = U_GET_GC_MASK(c);
        const std::string twice = utf8(c) + utf8(c);
        if ((category & (U_GC_ND_MASK | U_GC_PC_MASK)) != 0) {
            ASSERT_EQ(count_words("a" + utf8(c)), 0u) << std::hex << c;
            continue;
        }
        if ((category & U_GC_M_MASK) != 0 || !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
        const bool per_character = uscript_hasScript(c, USCRIPT_HAN) || uscript_hasScript(c, USCRIPT_HIRAGANA) ||
                                   uscript_hasScript(c, USCRIPT_KATAKANA);
        ASSERT_EQ(count_words(twice), per_character ? 2u : 1u) << std::hex << c;
    }
}

TEST(WordCount, BoundedCountStopsAtItsLimitAndIsExactBelowIt) {
    const struct {
        std::string_view text;
        std::size_t limit;
        std::size_t words;
    } cases[] = {
        {"one two three four", 0, 0}, {"one two three four", 2, 2}, {"one two three four", 4, 4},
        {"one two three four", 9, 4}, {"one two3 four", 3, 2},       {"", 1, 0},
        {"\u4f60\u597d\u4e16\u754c", 3, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(count_words_up_to(c.text, c.limit), c.words) << c.text;
}

}  // namespace
}  // namespace sitelens::utils
