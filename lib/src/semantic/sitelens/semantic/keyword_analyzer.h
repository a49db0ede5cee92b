// Counts the keyword n-grams of a page: every run of one, two or three consecutive kept tokens,
// with the number of times it occurs. No ranking and no cut-off. Tokens come from TextProcessor.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/semantic/ngram_frequencies.h"
#include "sitelens/semantic/text_processor.h"

namespace sitelens::html {
class Document;
class Element;
}  // namespace sitelens::html

namespace sitelens::semantic {

// Holds nothing that changes between calls, so concurrent calls on one analyzer are safe; the
// crawl still serialises its shared analyzer behind a mutex, as page pipelines expect.
class KeywordAnalyzer {
public:
    // Phrase sizes 1 to 3 over TextProcessor's 3-to-50-byte tokens.
    KeywordAnalyzer() = default;

    // The n-grams of plain text.
    NgramFrequencies analyze(std::string_view text) const;

    // The n-grams of a parsed page: the tokens of all h1 headings, then all h2, ... h6, then of the
    // first body, counted as one token list, so phrases run across element boundaries and heading
    // words count twice (headings lie inside the body). Text inside script, style, code, pre,
    // noscript, template, svg and iframe elements, and attribute values, never count.
    NgramFrequencies analyze_html(const html::Document& document) const;

    // Appends the text of every text node under `element` in document order, each followed by one
    // space, skipping excluded elements (the element itself included) and everything inside them.
    static void extract_text_recursive(const html::Element& element, std::string& output);
    // The same text handed to `take` a part at a time (a text node, or the space after it).
    static void for_each_text(const html::Element& element, const std::function<void(std::string_view)>& take);

    // The n-grams of sizes min_n..max_n of one token list.
    NgramFrequencies count_ngrams(const std::vector<std::string>& tokens) const;

    // Hands back the table of n-word phrases of a page that is done with it (its record is
    // written): this thread keeps it, emptied, and counts its next page's n-word phrases into it,
    // in memory already there instead of memory faulted in anew. A table far larger than a
    // page's is let go instead. The thread's tables are freed when it ends.
    static void keep_for_reuse(std::size_t n, NgramCounts&& table);

    const TextProcessor& text_processor() const { return processor_; }
    std::size_t min_n() const { return min_n_; }
    std::size_t max_n() const { return max_n_; }

private:
    TextProcessor processor_;
    std::size_t min_n_ = 1;
    std::size_t max_n_ = 3;
};

}  // namespace sitelens::semantic
