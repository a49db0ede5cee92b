// Keyword n-gram counting over plain text and over a parsed page (headings by level, then the body).
#include "sitelens/semantic/keyword_analyzer.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sitelens/html/document.h"
#include "sitelens/html/element.h"
#include "sitelens/html/selector.h"

namespace sitelens::semantic {

namespace {

const html::Selector& excluded_elements() {
    static const html::Selector selector =
        html::Selector::must_parse("script, style, code, pre, noscript, template, svg, iframe");
    return selector;
}

const std::array<html::Selector, 6>& heading_levels() {
    static const std::array<html::Selector, 6> selectors{
        html::Selector::must_parse("h1"), html::Selector::must_parse("h2"), html::Selector::must_parse("h3"),
        html::Selector::must_parse("h4"), html::Selector::must_parse("h5"), html::Selector::must_parse("h6"),
    };
    return selectors;
}

const html::Selector& body_element() {
    static const html::Selector selector = html::Selector::must_parse("body");
    return selector;
}

// Hands a long text on in pieces cut only after ASCII white space, each about PIECE_BYTES unless
// one run without white space is longer. The tokenizer's address and punctuation patterns never
// match across white space and its words never hold any, so the pieces give the tokens the whole
// text would, without the whole text and its rewritten copies being held at once.
class TextPieces {
public:
    static constexpr std::size_t PIECE_BYTES = 64 * 1024;

    explicit TextPieces(std::function<void(std::string_view)> take) : take_(std::move(take)), buffer_(kept_buffer()) {
        buffer_.clear();
    }

    void add(std::string_view text) {
        while (!text.empty()) {
            const std::size_t room = buffer_.size() < PIECE_BYTES ? PIECE_BYTES - buffer_.size() : 0;
            if (text.size() < room) break;
            std::size_t cut = room == 0 ? std::string_view::npos : text.find_last_of(WHITE, room - 1);
            if (cut == std::string_view::npos) cut = text.find_first_of(WHITE, room);
            if (cut == std::string_view::npos) break;
            buffer_.append(text.substr(0, cut + 1));
            text.remove_prefix(cut + 1);
            flush();
        }
        buffer_.append(text);
    }

    // Ends the text: hands on what is left. Room grown for one long run without white space is
    // not kept.
    void finish() {
        flush();
        if (buffer_.capacity() > KEPT_BYTES) std::string().swap(buffer_);
    }

private:
    static constexpr std::string_view WHITE = " \t\n\r";
    static constexpr std::size_t KEPT_BYTES = 4 * PIECE_BYTES;

    void flush() {
        if (!buffer_.empty()) take_(buffer_);
        buffer_.clear();
    }

    // One piece's room, kept by the thread for the next page.
    static std::string& kept_buffer() {
        thread_local std::string buffer;
        return buffer;
    }

    std::function<void(std::string_view)> take_;
    std::string& buffer_;
};

// Tables kept by this thread for its next page, one per phrase size.
constexpr std::size_t KEPT_SIZES = 4;
// A table of more phrases than a long article holds is not kept: one huge page would otherwise
// tie up its memory for the rest of the crawl.
constexpr std::size_t KEPT_PHRASES = 64 * 1024;

std::array<std::optional<NgramCounts>, KEPT_SIZES>& kept_tables() {
    thread_local std::array<std::optional<NgramCounts>, KEPT_SIZES> kept;
    return kept;
}

// Whether this thread counts n-grams: only then are tables kept for it. A thread that only writes
// records (after a page's link checks) would hold them for nothing.
thread_local bool counts_here = false;

// A kept table for n-word phrases, else a new one.
NgramCounts table_for(std::size_t n) {
    counts_here = true;
    if (n >= KEPT_SIZES) return {};
    auto& kept = kept_tables()[n];
    if (!kept) return {};
    NgramCounts table = std::move(*kept);
    kept.reset();
    return table;
}

// Counts the n-grams of a token list handed over one token at a time.
class NgramCounter {
public:
    NgramCounter(std::size_t min_n, std::size_t max_n) : min_n_(min_n), max_n_(max_n), window_(max_n) {
        counts_.resize(max_n + 1);
        for (std::size_t n = min_n; n <= max_n; ++n) counts_[n] = table_for(n);
    }

    void add(std::string_view token) {
        window_.push(token);
        for (std::size_t n = min_n_; n <= max_n_; ++n) {
            // A view into the window: only a new phrase is copied, into the table's arena.
            if (const auto phrase = window_.phrase(n)) ++counts_[n][*phrase];
        }
    }

    NgramFrequencies finish() {
        NgramFrequencies frequencies;
        for (std::size_t n = min_n_; n <= max_n_; ++n) {
            frequencies.add_ngram_set("ngrams_" + std::to_string(n), std::move(counts_[n]));
        }
        return frequencies;
    }

private:
    std::size_t min_n_;
    std::size_t max_n_;
    NgramWindow window_;
    std::vector<NgramCounts> counts_;
};

}  // namespace

NgramFrequencies KeywordAnalyzer::analyze(std::string_view text) const {
    NgramCounter counter(min_n_, max_n_);
    TextPieces pieces([&](std::string_view piece) {
        processor_.for_each_token(piece, [&counter](std::string_view token) { counter.add(token); });
    });
    pieces.add(text);
    pieces.finish();
    return counter.finish();
}

NgramFrequencies KeywordAnalyzer::analyze_html(const html::Document& document) const {
    // One counter over every part, so windows run on from one part into the next.
    NgramCounter counter(min_n_, max_n_);
    TextPieces pieces([&](std::string_view piece) {
        processor_.for_each_token(piece, [&counter](std::string_view token) { counter.add(token); });
    });
    const auto add_text = [&pieces](std::string_view text) { pieces.add(text); };
    for (const html::Selector& level : heading_levels()) {
        for (const html::Element& heading : document.select(level)) for_each_text(heading, add_text);
    }
    if (const auto body = document.select_first(body_element())) for_each_text(*body, add_text);
    pieces.finish();
    return counter.finish();
}

void KeywordAnalyzer::extract_text_recursive(const html::Element& element, std::string& output) {
    for_each_text(element, [&output](std::string_view text) { output += text; });
}

void KeywordAnalyzer::for_each_text(const html::Element& element,
                                    const std::function<void(std::string_view)>& take) {
    const html::Selector& excluded = excluded_elements();
    if (excluded.matches(element)) return;
    // Iterative: page markup may nest deeper than the stack allows.
    html::walk_descendants(element, [&](const html::Node& node) {
        if (const auto child = node.as_element()) return !excluded.matches(*child);
        if (node.is_text()) {
            take(node.data());
            take(" ");
        }
        return false;
    });
}

void KeywordAnalyzer::keep_for_reuse(std::size_t n, NgramCounts&& table) {
    if (!counts_here || n >= KEPT_SIZES || table.size() > KEPT_PHRASES) return;
    table.clear();
    kept_tables()[n] = std::move(table);
}

NgramFrequencies KeywordAnalyzer::count_ngrams(const std::vector<std::string>& tokens) const {
    NgramCounter counter(min_n_, max_n_);
    for (const auto& token : tokens) counter.add(token);
    return counter.finish();
}

}  // namespace sitelens::semantic
