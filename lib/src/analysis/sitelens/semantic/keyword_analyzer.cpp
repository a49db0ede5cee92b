// Keyword n-gram counting over plain text and over a parsed page (headings by level, then the body).
#include "sitelens/semantic/keyword_analyzer.h"

#include <array>
#include <iterator>
#include <string>

#include "sitelens/html/document.h"
#include "sitelens/html/element.h"
#include "sitelens/html/selector.h"

namespace sitelens::semantic {

namespace {

// Parsed once, on the first call, and shared by later calls; the initialization of a
// function-local static is thread-safe.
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

void append_tokens(std::vector<std::string>& tokens, std::vector<std::string> more) {
    tokens.insert(tokens.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

NgramFrequencies KeywordAnalyzer::analyze(std::string_view text) const {
    return count_ngrams(processor_.tokenize(text));
}

// Headings are read first, h1 to h6, and then the whole body, so a heading inside the body
// contributes its words twice and weighs more than plain text. All tokens go into one list, so a
// window of two or more words can span the end of one heading and the start of the next.
NgramFrequencies KeywordAnalyzer::analyze_html(const html::Document& document) const {
    std::vector<std::string> tokens;
    for (const html::Selector& level : heading_levels()) {
        for (const html::Element& heading : document.select(level)) {
            std::string text;
            extract_text_recursive(heading, text);
            append_tokens(tokens, processor_.tokenize(text));
        }
    }
    if (const auto body = document.select_first(body_element())) {
        std::string text;
        extract_text_recursive(*body, text);
        append_tokens(tokens, processor_.tokenize(text));
    }
    return count_ngrams(tokens);
}

void KeywordAnalyzer::extract_text_recursive(const html::Element& element, std::string& output) {
    const html::Selector& excluded = excluded_elements();
    // The walk below tests descendants only, so the starting element needs its own test.
    if (excluded.matches(element)) return;
    // Iterative: page markup may nest deeper than the stack allows.
    html::walk_descendants(element, [&](const html::Node& node) {
        // False for an excluded child keeps the walk out of its subtree, so text nested deeper in
        // a script or code block is not collected either.
        if (const auto child = node.as_element()) return !excluded.matches(*child);
        if (node.is_text()) {
            output += node.data();
            // The space keeps words of neighbouring text nodes apart: list items "red" and "blue"
            // give "red blue " and not "redblue".
            output += ' ';
        }
        return false;
    });
}

NgramFrequencies KeywordAnalyzer::count_ngrams(const std::vector<std::string>& tokens) const {
    NgramFrequencies frequencies;
    // Both ends are included, and each size gets its own set, such as "ngrams_2", even when there
    // are too few tokens to fill it.
    for (std::size_t n = min_n_; n <= max_n_; ++n) {
        NgramCounts counts;
        for (auto& phrase : TextProcessor::generate_ngrams(tokens, n)) ++counts[std::move(phrase)];
        frequencies.add_ngram_set("ngrams_" + std::to_string(n), std::move(counts));
    }
    return frequencies;
}

}  // namespace sitelens::semantic
