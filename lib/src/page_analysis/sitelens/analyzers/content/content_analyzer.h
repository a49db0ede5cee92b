// The content analyzer: judges a page's visible text (length, very short sentences, very long
// paragraphs, text-to-HTML ratio, readability, repeated paragraphs). Extraction keeps paragraph
// boundaries: every content element starts and ends a paragraph, and paragraphs are joined with a
// blank line ("\n\n"), so the paragraph checks see the page's real paragraphs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/analyzers/analyzer.h"

namespace sitelens::html {
class Element;
}

namespace sitelens::analyzers::content {

using page::output::WarningOutput;

class ContentAnalyzer final : public Analyzer {
public:
    // The thresholds the page pipeline uses.
    ContentAnalyzer() = default;
    ContentAnalyzer(std::size_t min_word_count, double min_content_density, std::size_t min_sentence_words,
                    std::size_t max_paragraph_words);

    // Never fails; the page URL is not used.
    Result<std::vector<WarningOutput>> analyze(const html::Document& document,
                                               const ::sitelens::url::Url& page_url) override;

    // The word-count, short-sentence and long-paragraph findings of `text`, in that order.
    Result<std::vector<WarningOutput>> analyze_text_content(std::string_view text) const;

    // The text of the page's content elements (each counted once, even when nested in another),
    // else of the body: paragraphs with white space collapsed to single spaces, joined by "\n\n".
    // Text inside script, style, code, pre, noscript and template never counts.
    static std::string extract_content_text(const html::Document& document);
    // Appends the element's text to `buffer`, marking where its content elements begin and end
    // with PARAGRAPH_MARK; extract_content_text turns the marks into blank lines.
    static void extract_text_recursive_helper(const html::Element& element, std::string& buffer);
    // Documents never hold NUL (parsing drops it), so it can mark paragraph edges in the buffer.
    static constexpr char PARAGRAPH_MARK = '\0';

    // At least two words, and not ending in a site-name fragment ("www.", ".com", "github." ...).
    static bool is_valid_sentence(std::string_view sentence);
    // Flesch reading ease: 206.835 - 1.015 * words/sentences - 84.6 * syllables/words; 0.0 when
    // the text has no word or no sentence.
    static double calculate_flesch_kincaid_score(std::string_view text);

    std::size_t min_word_count = 300;
    double min_content_density = 0.3;
    std::size_t min_sentence_words = 5;
    std::size_t max_paragraph_words = 150;

private:
    // analyze_text_content with the text's word count already known.
    std::vector<WarningOutput> text_findings(std::string_view text, std::size_t words) const;
};

}  // namespace sitelens::analyzers::content
