// Keyword tokens from free text. In the address and punctuation patterns "\s" means the
// White_Space property (PCRE2's own \s also takes U+180E, so it is spelt out). The e-mail and
// domain patterns are matched by the linear scanners of address_patterns.h.
#include "sitelens/semantic/text_processor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sitelens/semantic/address_patterns.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::semantic {

namespace {

// Turns free text into lower-case keyword tokens, and tokens into n-gram phrases. for_each_token
// repairs invalid UTF-8, blanks out addresses and punctuation, splits and lowercases what is left,
// and passes on the words that keeps accepts; tokenize collects them. The word lists are lower
// case, so keeps has to run after lowercasing. Phrases come from NgramWindow, which holds the
// latest tokens as one joined string and cuts each phrase from its tail.
constexpr const char* URL_PATTERN = "https?://[^\\p{White_Space}]+";
constexpr const char* NUMBER_ONLY = "^\\d+$";
// Underscores and hyphens survive, so joined words reach the tokenizer whole, and keeps has rules
// of its own for underscores.
constexpr const char* SPECIAL_CHARS = "[^\\p{L}\\p{N}\\p{White_Space}_-]";

// The patterns are fixed; failing to compile one is a build fault, not a runtime condition.
utils::Regex fixed_pattern(const char* pattern) {
    auto compiled = utils::Regex::compile(pattern);
    if (!compiled) {
        std::fprintf(stderr, "text_processor: pattern does not compile: %s\n", compiled.error().message().c_str());
        std::abort();
    }
    return std::move(*compiled);
}

struct Patterns {
    utils::Regex url = fixed_pattern(URL_PATTERN);
    utils::Regex number_only = fixed_pattern(NUMBER_ONLY);
    utils::Regex special_chars = fixed_pattern(SPECIAL_CHARS);
};

// Compiled once, on the first call; initialization of a local static is thread-safe.
const Patterns& patterns() {
    static const Patterns built;
    return built;
}

// Punctuation becomes a space before the split, so "don't" arrives as "don" and "t"; that is why
// such fragments are listed. The views point at string literals and stay valid for the whole run.
const std::unordered_set<std::string_view>& stop_words() {
    static const std::unordered_set<std::string_view> words{
        "a",        "about",    "above",      "after",     "again",   "against", "ain",      "all",
        "am",       "an",       "and",        "any",       "are",     "aren",    "as",       "at",
        "be",       "because",  "been",       "before",    "being",   "below",   "between",  "both",
        "but",      "by",       "can",        "couldn",    "d",       "did",     "didn",     "do",
        "does",     "doesn",    "doing",      "don",       "down",    "during",  "each",     "few",
        "for",      "from",     "further",    "had",       "hadn",    "has",     "hasn",     "have",
        "haven",    "having",   "he",         "her",       "here",    "hers",    "herself",  "him",
        "himself",  "his",      "how",        "i",         "if",      "in",      "into",     "is",
        "isn",      "it",       "its",        "itself",    "just",    "ll",      "m",        "ma",
        "me",       "mightn",   "more",       "most",      "mustn",   "my",      "myself",   "needn",
        "no",       "nor",      "not",        "now",       "o",       "of",      "off",      "on",
        "once",     "only",     "or",         "other",     "our",     "ours",    "ourselves", "out",
        "over",     "own",      "re",         "s",         "same",    "shan",    "she",      "should",
        "shouldn",  "so",       "some",       "such",      "t",       "than",    "that",     "the",
        "their",    "theirs",   "them",       "themselves", "then",   "there",   "these",    "they",
        "this",     "those",    "through",    "to",        "too",     "under",   "until",    "up",
        "ve",       "very",     "was",        "wasn",      "we",      "were",    "weren",    "what",
        "when",     "where",    "which",      "while",     "who",     "whom",    "why",      "will",
        "with",     "won",      "wouldn",     "y",         "you",     "your",    "yours",    "yourself",
        "yourselves",
    };
    return words;
}

constexpr std::array<std::string_view, 15> DENY_WORDS{"www", "com", "org", "net", "htm",  "jpg",  "png",  "gif",
                                                      "pdf", "css", "http", "html", "jpeg", "https", "javascript"};

// Matches whole words only: "com" is denied, "comet" is not.
bool is_denied(std::string_view word) {
    return std::find(DENY_WORDS.begin(), DENY_WORDS.end(), word) != DENY_WORDS.end();
}

// Counts characters, not bytes: a two-byte letter counts once, and "a-b" gives 2. U8_NEXT moves
// `i` on and sets a negative `cp` for an ill-formed sequence, which isn't counted.
std::size_t count_alphanumeric(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::size_t count = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        if (cp >= 0 && is_alphanumeric(static_cast<char32_t>(cp))) ++count;
    }
    return count;
}

// The order matters: the address patterns need the colons, slashes, dots and at signs that the
// last step removes, and a URL goes as a whole, path included, before the domain pass. Each match
// becomes a space and not nothing, so "red,blue" stays two words.
std::string strip_addresses_and_punctuation(std::string_view text) {
    const Patterns& p = patterns();
    std::string stripped = p.url.replace_all(text, " ");
    stripped = replace_spans(stripped, find_email_addresses(stripped), " ");
    stripped = replace_spans(stripped, find_domain_names(stripped), " ");
    return p.special_chars.replace_all(stripped, " ");
}

// Splits at underscores, keeping empty pieces.
bool has_denied_piece(std::string_view token) {
    std::size_t start = 0;
    while (true) {
        const std::size_t underscore = token.find('_', start);
        if (is_denied(token.substr(start, underscore == std::string_view::npos ? std::string_view::npos
                                                                                 : underscore - start))) {
            return true;
        }
        if (underscore == std::string_view::npos) return false;
        start = underscore + 1;
    }
}

}  // namespace

bool TextProcessor::keeps(std::string_view token) const {
    const std::size_t length = token.size();
    // These limits are in bytes, unlike the count of alphanumeric characters below.
    if (length < min_len_ || length > max_len_) return false;
    // An ASCII first byte other than a digit can start no digit run; most words skip the regex.
    const auto first = static_cast<unsigned char>(token.front());
    // A byte of 0x80 or above starts a multi-byte character, which can't be ruled out as a digit
    // from that byte alone, so the regex decides.
    const bool may_be_number = first >= 0x80 || (first >= '0' && first <= '9');
    if (may_be_number && patterns().number_only.is_match(token)) return false;
    if (stop_words().count(token) != 0) return false;
    if (count_alphanumeric(token) < 3) return false;
    if (is_denied(token)) return false;
    const auto underscores = static_cast<std::size_t>(std::count(token.begin(), token.end(), '_'));
    if (underscores > 0) {
        if (has_denied_piece(token)) return false;
        // The integer average of bytes per piece, underscores included, must reach 3: "ab_cde"
        // gives 6 / 2 = 3 and stays, "ab_cd" gives 5 / 2 = 2 and goes.
        if (length / (underscores + 1) < 3) return false;
    }
    return token.front() != '_' && token.back() != '_';
}

std::vector<std::string> TextProcessor::tokenize(std::string_view text) const {
    std::vector<std::string> kept;
    for_each_token(text, [&kept](std::string_view token) { kept.emplace_back(token); });
    return kept;
}

void TextProcessor::for_each_token(std::string_view text,
                                   const std::function<void(std::string_view)>& take) const {
    // Repaired text is held in a local that outlives `source`; valid text is used in place without
    // a copy.
    const std::string repaired = utf8::is_valid(text) ? std::string() : utf8::decode_lossy(text);
    const std::string_view source = repaired.empty() ? text : std::string_view(repaired);

    const std::string joined = unicode::collapse_white_space(strip_addresses_and_punctuation(source));
    UnicodeWordTokenStream words = tokenizer_.token_stream(joined);
    LowerCaserStream lowered(words);
    while (lowered.advance()) {
        const std::string& word = lowered.token().text;
        // The view points into the stream's current token, so a callback that keeps the word must
        // copy it, as tokenize does.
        if (keeps(word)) take(word);
    }
}

std::vector<std::string> TextProcessor::generate_ngrams(const std::vector<std::string>& tokens, std::size_t n) {
    std::vector<std::string> ngrams;
    // This also keeps the unsigned size below from wrapping.
    if (n == 0 || tokens.size() < n) return ngrams;
    ngrams.reserve(tokens.size() - n + 1);
    NgramWindow window(n);
    for (const auto& token : tokens) {
        window.push(token);
        // Gives nothing for the first n - 1 tokens or for one word repeated, so the reserved size
        // is an upper bound: "tea", "tea", "pot" with n = 2 yields just "tea pot".
        if (const auto phrase = window.phrase(n)) ngrams.emplace_back(*phrase);
    }
    return ngrams;
}

// lengths_ is a ring indexed by pushed_ % max_n, so once the window is full the slot about to be
// written still holds the oldest token's length. With max_n = 3 and "red blue green" held, pushing
// "tea" reads slot 0, erases 3 + 1 bytes and leaves "blue green tea". Erasing must come before the
// slot is overwritten.
void NgramWindow::push(std::string_view token) {
    const std::size_t max_n = lengths_.size();
    if (max_n == 0) return;
    std::size_t held = std::min(pushed_, max_n);
    if (held == max_n) {
        // The oldest token leaves, with the space after it when another token follows.
        joined_.erase(0, lengths_[pushed_ % max_n] + (max_n > 1 ? 1 : 0));
        --held;
    }
    if (held > 0) joined_ += ' ';
    joined_ += token;
    lengths_[pushed_ % max_n] = token.size();
    ++pushed_;
}

// The view points into joined_, so the next push invalidates it. In "blue green tea" (14 bytes)
// with n = 2, start goes from 14 to 11 for "tea", to 10 over the space and to 5 for "green",
// giving "green tea".
std::optional<std::string_view> NgramWindow::phrase(std::size_t n) const {
    const std::size_t max_n = lengths_.size();
    if (n == 0 || n > max_n || pushed_ < n) return std::nullopt;
    const std::string_view joined(joined_);
    // Walks back from the newest token; `start` ends at the first byte of the oldest of the n.
    std::size_t start = joined.size();
    std::string_view newest;
    bool one_word = n >= 2;
    for (std::size_t age = 0; age < n; ++age) {
        if (age > 0) --start;  // the space before the younger token
        const std::size_t length = lengths_[(pushed_ - 1 - age) % max_n];
        start -= length;
        const std::string_view token = joined.substr(start, length);
        if (age == 0) newest = token;
        one_word = one_word && token == newest;
    }
    // A phrase of two or more tokens that are all the same, such as "tea tea", is withheld; a
    // single token never is.
    if (one_word) return std::nullopt;
    return joined.substr(start);
}

}  // namespace sitelens::semantic
