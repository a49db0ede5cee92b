// The content analyzer's extraction and checks. The text pass runs inline on the calling thread:
// it never waits on anything, so a runtime of its own would only add threads.
#include "sitelens/analyzers/content/content_analyzer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/i18n/warnings.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"
#include "sitelens/utils/word_count.h"

namespace sitelens::analyzers::content {
namespace {

constexpr std::string_view PARAGRAPH_BREAK = "\n\n";

const html::Selector& exclude_selector() {
    static const html::Selector EXCLUDE_SELECTOR =
        html::Selector::must_parse("script, style, code, pre, noscript, template");
    return EXCLUDE_SELECTOR;
}

const html::Selector& content_selector() {
    static const html::Selector CONTENT_SELECTOR = html::Selector::must_parse(
        "p, h1, h2, h3, h4, h5, h6, li, td, th, figcaption, article, section, main, .content, .main-content");
    return CONTENT_SELECTOR;
}

// Site-name fragments that end a "sentence" cut out of a host name ("Visit www." / "github.").
constexpr std::string_view SITE_NAME_PATTERNS[] = {"www.", ".com",    ".org",    ".net",       ".io",           ".gov",
                                                   ".edu", "github.", "gitlab.", "bitbucket.", "stackoverflow."};

// The code point at byte `at` of valid UTF-8 (a malformed byte reads as -1) and the next offset.
std::pair<UChar32, std::size_t> decode_at(std::string_view text, std::size_t at) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data() + at);
    const auto window = static_cast<int32_t>(std::min<std::size_t>(4, text.size() - at));
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, window, c);
    return {c, at + static_cast<std::size_t>(i)};
}

bool is_sentence_end(char c) { return c == '.' || c == '!' || c == '?'; }

// The matches of "[^.!?]+[.!?]", left to right: each run of other characters that a terminator
// closes, with the terminator. Scanned directly so that a long text without terminators costs
// one pass.
template <class OnSentence>
void for_each_sentence(std::string_view text, OnSentence&& on_sentence) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_sentence_end(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_sentence_end(text[i])) ++i;
        if (i == text.size()) return;
        ++i;
        on_sentence(text.substr(start, i - start));
    }
}

// The pieces of `text` between blank lines, empty pieces included.
std::vector<std::string_view> split_paragraphs(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(PARAGRAPH_BREAK, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + PARAGRAPH_BREAK.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string replace_paragraph_breaks(std::string_view text) {
    const auto pieces = split_paragraphs(text);
    std::string out(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        out += ' ';
        out += pieces[i];
    }
    return out;
}

std::size_t syllable_estimate(std::string_view word) {
    // Vowel groups, counted where a vowel follows a non-vowel; without branches, as vowels and
    // consonants alternate too irregularly for a predictor.
    static constexpr auto VOWELS = [] {
        std::array<std::uint8_t, 256> vowels{};
        for (const unsigned char c : std::string_view("aeiouyAEIOUY")) vowels[c] = 1;
        return vowels;
    }();
    long count = 0;
    std::uint8_t in_vowels = 0;
    for (const char raw : word) {
        const std::uint8_t vowel = VOWELS[static_cast<unsigned char>(raw)];
        count += vowel & (in_vowels ^ 1);
        in_vowels = vowel;
    }
    if (!word.empty() && (word.back() == 'e' || word.back() == 'E')) --count;
    return static_cast<std::size_t>(std::max(count, 1L));
}

// How many sentences for_each_sentence finds: terminators that close a run of other characters.
std::size_t count_sentences(std::string_view text) {
    std::size_t sentences = 0;
    bool previous_ends = true;
    for (const char c : text) {
        const bool ends = is_sentence_end(c);
        sentences += static_cast<std::size_t>(ends && !previous_ends);
        previous_ends = ends;
    }
    return sentences;
}

struct WordCounts {
    std::size_t words = 0;
    std::size_t syllables = 0;
};

// The words (as count_words counts them) and their syllables, in one pass.
WordCounts count_words_and_syllables(std::string_view text) {
    WordCounts counts;
    utils::WordScanner words(text);
    while (const auto word = words.next()) {
        ++counts.words;
        counts.syllables += syllable_estimate(*word);
    }
    return counts;
}

double flesch_score(const WordCounts& counts, std::size_t sentences) {
    if (counts.words == 0 || sentences == 0) return 0.0;
    const double w = static_cast<double>(counts.words);
    return 206.835 - 1.015 * (w / static_cast<double>(sentences)) - 84.6 * (static_cast<double>(counts.syllables) / w);
}

std::string one_decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Unicode White_Space below 0x80: tab to carriage return and the space.
bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Appends `paragraph` with its white space collapsed to single spaces, after a blank line when
// `out` already holds a paragraph; a paragraph of white space only adds nothing.
void append_collapsed(std::string& out, std::string_view paragraph) {
    bool started = false;
    bool pending_space = false;
    std::size_t i = 0;
    while (i < paragraph.size()) {
        const std::size_t start = i;
        bool white_space = false;
        if (static_cast<unsigned char>(paragraph[i]) < 0x80) {
            // ASCII, nearly all of any page, without the property lookup; a run of it that is not
            // white space is appended at once.
            white_space = is_ascii_white_space(paragraph[i]);
            ++i;
            if (!white_space) {
                while (i < paragraph.size() && static_cast<unsigned char>(paragraph[i]) < 0x80 &&
                       !is_ascii_white_space(paragraph[i]))
                    ++i;
            }
        } else {
            const auto [c, next] = decode_at(paragraph, i);
            i = next;
            white_space = c >= 0 && u_isUWhiteSpace(c);
        }
        if (white_space) {
            pending_space = started;
            continue;
        }
        if (!started && !out.empty()) out += PARAGRAPH_BREAK;
        if (pending_space) out += ' ';
        started = true;
        pending_space = false;
        out.append(paragraph.substr(start, i - start));
    }
}

// The elements whose text never counts and the content elements, as sets of the document's
// elements: a walk then tests each element with two lookups.
struct ContentSets {
    html::ElementSet excluded;
    html::ElementSet content;

    explicit ContentSets(const html::ElementIndex& index)
        : excluded(index.matching(exclude_selector())), content(index.matching(content_selector())) {}
};

void append_text(const html::Element& element, const ContentSets& sets, std::string& buffer) {
    constexpr char PARAGRAPH_MARK = ContentAnalyzer::PARAGRAPH_MARK;
    if (sets.excluded.contains(element)) return;
    buffer += PARAGRAPH_MARK;
    html::walk_descendants(
        element,
        [&](const html::Node& node) {
            if (node.is_text()) {
                buffer += node.data();
                return false;
            }
            const auto child = node.as_element();
            if (!child || sets.excluded.contains(*child)) return false;
            if (sets.content.contains(*child)) buffer += PARAGRAPH_MARK;
            return true;
        },
        [&](const html::Node& node) {
            buffer += ' ';
            if (sets.content.contains(*node.as_element())) buffer += PARAGRAPH_MARK;
        });
    buffer += ' ';
    buffer += PARAGRAPH_MARK;
}

}  // namespace

ContentAnalyzer::ContentAnalyzer(std::size_t min_word_count, double min_content_density, std::size_t min_sentence_words,
                                 std::size_t max_paragraph_words)
    : min_word_count(min_word_count),
      min_content_density(min_content_density),
      min_sentence_words(min_sentence_words),
      max_paragraph_words(max_paragraph_words) {}

void ContentAnalyzer::extract_text_recursive_helper(const html::Element& element, std::string& buffer) {
    append_text(element, ContentSets(html::ElementIndex::of(element)), buffer);
}

namespace {
constexpr std::size_t KEPT_TEXT_BYTES = 1 << 20;
}  // namespace

std::string ContentAnalyzer::extract_content_text(const html::Document& document) {
    const html::ElementIndex& index = document.index();
    const ContentSets sets(index);
    // Kept by the thread, emptied, for the next page: a page's text is tens of KB.
    thread_local std::string buffer;
    buffer.clear();
    bool found = false;
    // Outermost content elements only: the helper takes in the ones nested inside them.
    html::walk_descendants(document.node(), [&](const html::Node& node) {
        const auto element = node.as_element();
        if (!element || sets.excluded.contains(*element)) return false;
        if (!sets.content.contains(*element)) return true;
        found = true;
        append_text(*element, sets, buffer);
        return false;
    });
    if (!found) {
        if (const auto body = index.by_tag("body"); !body.empty()) append_text(body.front(), sets, buffer);
    }

    std::string text;
    text.reserve(buffer.size());
    std::size_t start = 0;
    while (start <= buffer.size()) {
        auto end = buffer.find(PARAGRAPH_MARK, start);
        if (end == std::string::npos) end = buffer.size();
        append_collapsed(text, std::string_view(buffer).substr(start, end - start));
        start = end + 1;
    }
    // The text of a huge page is not kept for the pages after it.
    if (buffer.capacity() > KEPT_TEXT_BYTES) std::string().swap(buffer);
    return text;
}

bool ContentAnalyzer::is_valid_sentence(std::string_view sentence) {
    const std::string_view t = unicode::trim_white_space(sentence);
    for (const std::string_view pattern : SITE_NAME_PATTERNS) {
        if (t.find(pattern) == std::string_view::npos) continue;
        std::string bare(pattern);
        bare.erase(std::remove(bare.begin(), bare.end(), '.'), bare.end());
        if (t.ends_with(pattern) || t.ends_with(bare)) return false;
    }
    return utils::count_words(t) >= 2;
}

double ContentAnalyzer::calculate_flesch_kincaid_score(std::string_view text) {
    return flesch_score(count_words_and_syllables(text), count_sentences(text));
}

Result<std::vector<WarningOutput>> ContentAnalyzer::analyze_text_content(std::string_view text) const {
    return text_findings(text, utils::count_words(text));
}

std::vector<WarningOutput> ContentAnalyzer::text_findings(std::string_view text, std::size_t words) const {
    std::vector<WarningOutput> warnings;
    if (words < min_word_count) {
        warnings.push_back(i18n::create_warning(
            "content.too_short", {{"count", std::to_string(words)}, {"min", std::to_string(min_word_count)}}));
    }

    for_each_sentence(text, [&](std::string_view sentence) {
        const std::size_t count = utils::count_words_up_to(sentence, min_sentence_words);
        if (count >= min_sentence_words || !is_valid_sentence(sentence)) return;
        // A sentence may run across a paragraph edge; it is quoted as the single line it reads as.
        const auto quoted = replace_paragraph_breaks(unicode::trim_white_space(sentence));
        warnings.push_back(
            i18n::create_warning("content.short_sentence", {{"sentence", quoted}, {"count", std::to_string(count)}}));
    });

    for (const auto paragraph : split_paragraphs(text)) {
        // A counted word takes two bytes or more with what separates it from the next (one byte
        // and a gap, or an ideograph's three): a short paragraph cannot hold more than half its
        // length plus one.
        if (paragraph.size() / 2 + 1 <= max_paragraph_words) continue;
        const std::size_t count = utils::count_words(paragraph);
        if (count <= max_paragraph_words) continue;
        std::string snippet;
        if (paragraph.size() <= 50) {
            snippet = unicode::trim_white_space(paragraph);
        } else {
            snippet = unicode::trim_white_space(utf8::truncate(paragraph, 50));
            snippet += "...";
        }
        warnings.push_back(i18n::create_warning(
            "content.long_paragraph",
            {{"count", std::to_string(count)}, {"max", std::to_string(max_paragraph_words)}, {"snippet", snippet}}));
    }
    return warnings;
}

Result<std::vector<WarningOutput>> ContentAnalyzer::analyze(const html::Document& document,
                                                            const ::sitelens::url::Url& /*page_url*/) {
    const std::string text = extract_content_text(document);
    // One pass counts the words for both the text findings and the readability score.
    const WordCounts counts = count_words_and_syllables(text);
    std::vector<WarningOutput> warnings = text_findings(text, counts.words);

    // A paragraph break stands for the one space that would otherwise separate the paragraphs.
    const auto paragraphs = split_paragraphs(text);
    const std::size_t text_bytes = text.size() - (paragraphs.size() - 1);
    const std::size_t html_bytes = document.html_serialized_length();
    const double ratio = static_cast<double>(text_bytes) / static_cast<double>(html_bytes);
    if (ratio < min_content_density) {
        warnings.push_back(i18n::create_warning(
            "content.low_density",
            {{"density", one_decimal(ratio * 100.0)}, {"min", one_decimal(min_content_density * 100.0)}}));
    }

    const double score = flesch_score(counts, count_sentences(text));
    if (score < 60.0)
        warnings.push_back(i18n::create_warning("content.low_readability", {{"score", one_decimal(score)}}));

    std::unordered_map<std::string_view, std::size_t> first_positions;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const std::string_view paragraph = unicode::trim_white_space(paragraphs[i]);
        if (paragraph.size() <= 100) continue;
        const auto [seen, inserted] = first_positions.emplace(paragraph, i + 1);
        if (inserted) continue;
        warnings.push_back(i18n::create_warning(
            "content.duplicate", {{"pos1", std::to_string(seen->second)}, {"pos2", std::to_string(i + 1)}}));
    }
    return warnings;
}

}  // namespace sitelens::analyzers::content
