// Keyword rankings over stored n-gram counts. Counts are usable only as non-negative
// integers; the site ranking sums them in 64 bits, as stored data from other builds may hold
// counts past the 32-bit range.
#include "sitelens/output/generators/html/keyword_scores.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sitelens::output::generators::html {
namespace {

constexpr std::array<std::string_view, 3> NGRAM_KEYS = {"ngrams_1", "ngrams_2", "ngrams_3"};
constexpr std::size_t PAGE_RANKING_ROWS = 50;

// The unsigned test has to come first: a count above the signed 64-bit range would read as
// negative through int64_t and be dropped. -1, 3.0 and "3" are all refused.
bool usable_count(const nlohmann::json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// The object under `key`, or null when it is missing or not an object.
const nlohmann::json* object_at(const nlohmann::json& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_object()) return nullptr;
    return &*it;
}

// The order of equal scores is the order they were added in, which the stable sort preserves.
void sort_highest_first(std::vector<KeywordScore>& scores) {
    std::stable_sort(scores.begin(), scores.end(),
                     [](const KeywordScore& a, const KeywordScore& b) { return a.score > b.score; });
}

}  // namespace

// Finds or creates the entry of a text. The index maps to positions because growing the vector
// moves its elements; for the same reason the returned reference holds only until the next call
// that adds a phrase.
SiteKeywordTables::Phrase& SiteKeywordTables::phrase(const std::string& text) {
    const auto [it, added] = index_.try_emplace(text, phrases_.size());
    if (added) phrases_.push_back(Phrase{text});
    return phrases_[it->second];
}

void SiteKeywordTables::add_page(const std::vector<const nlohmann::json*>& records) {
    // Raised before the records are read, so the first page has number 1 and differs from the
    // initial last_page of 0.
    ++pages_;
    for (const nlohmann::json* record : records) {
        for (const auto key : NGRAM_KEYS) {
            const auto* counts = object_at(*record, key);
            if (counts == nullptr) continue;
            for (auto it = counts->begin(); it != counts->end(); ++it) {
                if (!usable_count(*it)) continue;
                const auto c = it->get<std::uint64_t>();
                Phrase& p = phrase(it.key());
                p.in_ngrams = true;
                p.total += c;
                p.max_count = std::max(p.max_count, c);
                // A phrase may turn up under several keys or records of one page. The page number
                // makes document frequency rise once per page, while the total and maximum take in
                // each entry.
                if (p.last_page != pages_) {
                    p.last_page = pages_;
                    ++p.document_frequency;
                }
            }
        }
        if (const auto* headings = object_at(*record, "heading_counts")) {
            // Headings may create an entry for a phrase that no n-gram table holds; ranking()
            // leaves such entries out.
            for (auto it = headings->begin(); it != headings->end(); ++it)
                if (usable_count(*it)) phrase(it.key()).heading_count += it->get<std::uint64_t>();
        }
        if (const auto* early = object_at(*record, "early_position_weight")) {
            for (auto it = early->begin(); it != early->end(); ++it) {
                if (!it->is_number()) continue;
                Phrase& p = phrase(it.key());
                const double weight = it->get<double>();
                // The first weight is taken as it is and later ones by maximum, so a negative
                // first weight is not replaced by the default 0.
                p.early_weight = p.has_early_weight ? std::max(p.early_weight, weight) : weight;
                p.has_early_weight = true;
            }
        }
    }
}

std::vector<KeywordScore> SiteKeywordTables::ranking() const {
    std::vector<KeywordScore> scores;
    const auto n = static_cast<double>(pages_);
    for (const Phrase& p : phrases_) {
        // Besides dropping phrases known only from headings or early positions, this keeps the
        // division below sound: an n-gram phrase has a document frequency of at least 1.
        if (!p.in_ngrams) continue;
        const auto c = static_cast<double>(p.total);
        const auto df = static_cast<double>(p.document_frequency);
        const double base = std::log(n / df) * c;
        // A phrase on more than half of the pages has a logarithm near 0 and is scored mainly by
        // its count. With 2 pages, both holding it, and a total of 10, base is 0 and l is 7. On 1
        // of 4 pages with total and maximum 10, base is about 13.86 and l about 14.86.
        const double l = df / n > 0.5 ? base * 0.3 + c * 0.7 : base + static_cast<double>(p.max_count) * 0.1;
        const double h = static_cast<double>(p.heading_count);
        const double e = p.has_early_weight ? p.early_weight : 0.0;
        // Headings and early position scale the score instead of adding a fixed amount: with l at
        // 7, a heading count of 5 adds another 7.
        scores.push_back({p.text, l + h * 0.2 * l + e * 0.15 * l});
    }
    sort_highest_first(scores);
    return scores;
}

templating::Value keyword_rows(std::vector<KeywordScore> scores) {
    templating::List rows;
    rows.reserve(scores.size());
    for (auto& score : scores) {
        templating::Map row;
        row.set("keyword", templating::Value(std::move(score.keyword)));
        row.set("score", templating::Value(score.score));
        rows.emplace_back(std::move(row));
    }
    return templating::Value(std::move(rows));
}

// Scores are the raw counts. Entries are not merged across the n-gram keys, so a text present
// under two keys gives two rows.
std::vector<KeywordScore> calculate_page_keyword_analysis(const nlohmann::json& record) {
    std::vector<KeywordScore> scores;
    for (const auto key : NGRAM_KEYS) {
        const auto* counts = object_at(record, key);
        if (counts == nullptr) continue;
        for (auto it = counts->begin(); it != counts->end(); ++it)
            if (usable_count(*it)) scores.push_back({it.key(), static_cast<double>(it->get<std::uint64_t>())});
    }
    sort_highest_first(scores);
    if (scores.size() > PAGE_RANKING_ROWS) scores.resize(PAGE_RANKING_ROWS);
    return scores;
}

}  // namespace sitelens::output::generators::html
