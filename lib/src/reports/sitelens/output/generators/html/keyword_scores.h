// The two keyword rankings of the HTML report, from the n-gram counts stored in page records:
// the site ranking (document frequency, counts, heading and early-position weights) for the
// summary page, and the page ranking (the counts themselves, top 50) for each page report.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/templating/value.h"

namespace sitelens::output::generators::html {

struct KeywordScore {
    std::string keyword;
    double score = 0.0;
};

// Gathers the site ranking one page at a time, so a report never holds more than one page
// record; its tables grow with the distinct phrases of the site, not with its pages.
class SiteKeywordTables {
public:
    // One page with its parsed "complete_analysis" records (none for a page without one; the
    // page still counts in N).
    void add_page(const std::vector<const nlohmann::json*>& records);

    // Every phrase seen, highest score first; equal scores keep first-seen order.
    std::vector<KeywordScore> ranking() const;

private:
    struct Phrase {
        std::string text;
        std::uint64_t total = 0;
        std::uint64_t document_frequency = 0;
        std::uint64_t max_count = 0;
        std::uint64_t heading_count = 0;
        double early_weight = 0.0;
        bool has_early_weight = false;
        bool in_ngrams = false;
        std::uint64_t last_page = 0;  // 1-based page number that last counted it
    };
    Phrase& phrase(const std::string& text);

    std::vector<Phrase> phrases_;
    std::unordered_map<std::string, std::size_t> index_;
    std::uint64_t pages_ = 0;
};

// The rows as a template sees them: {"keyword", "score"} in that order.
templating::Value keyword_rows(std::vector<KeywordScore> scores);

// The page ranking of one parsed page record: every usable n-gram entry as a row, top 50.
std::vector<KeywordScore> calculate_page_keyword_analysis(const nlohmann::json& record);

}  // namespace sitelens::output::generators::html
