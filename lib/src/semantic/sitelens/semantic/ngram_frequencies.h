// A page's keyword counts: one table per phrase size from phrase (tokens joined by single spaces)
// to its number of occurrences, and their JSON form for stored page output and page vectors.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/semantic/ngram_counts.h"
#include "sitelens/types/error.h"

namespace sitelens::semantic {

// Copying copies every phrase and count of all three tables.
struct NgramFrequencies {
    NgramCounts ngrams_1;
    NgramCounts ngrams_2;
    NgramCounts ngrams_3;

    // Replaces the table named "ngrams_1", "ngrams_2" or "ngrams_3"; any other name drops `counts`
    // and changes nothing.
    void add_ngram_set(std::string_view name, NgramCounts counts);

    bool operator==(const NgramFrequencies&) const = default;
};

// A JSON object phrase -> count. Its members come out in byte order of the phrases (the stored
// forms leave the order open; a fixed one keeps outputs comparable between runs).
nlohmann::json ngram_counts_to_json(const NgramCounts& counts);
// The same object built directly as an ordered value, keys in the same byte order.
nlohmann::ordered_json ngram_counts_to_ordered_json(const NgramCounts& counts);
// The compact JSON text of ngram_counts_to_json, written by sitelens::json.
std::string ngram_counts_to_json_text(const NgramCounts& counts);
// Reads a JSON object of text keys and unsigned 32-bit integer counts; anything else (another
// JSON type, a negative, fractional or too large count) is an error naming the offending key.
Result<NgramCounts> ngram_counts_from_json(const nlohmann::json& value);

}  // namespace sitelens::semantic
