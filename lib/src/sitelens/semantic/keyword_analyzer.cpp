// Keyword n-gram counting over plain text. The HTML entry point is keyword_analyzer_html.cpp.
#include "sitelens/semantic/keyword_analyzer.h"

#include <string>

namespace sitelens::semantic {

NgramFrequencies KeywordAnalyzer::analyze(std::string_view text) const {
    return count_ngrams(processor_.tokenize(text));
}

NgramFrequencies KeywordAnalyzer::count_ngrams(const std::vector<std::string>& tokens) const {
    NgramFrequencies frequencies;
    for (std::size_t n = min_n_; n <= max_n_; ++n) {
        NgramCounts counts;
        for (auto& phrase : TextProcessor::generate_ngrams(tokens, n)) ++counts[std::move(phrase)];
        frequencies.add_ngram_set("ngrams_" + std::to_string(n), std::move(counts));
    }
    return frequencies;
}

}  // namespace sitelens::semantic
