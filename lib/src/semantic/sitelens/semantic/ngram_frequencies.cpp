// NgramFrequencies: the named replacement of one table, and the JSON forms of a count table.
#include "sitelens/semantic/ngram_frequencies.h"

#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::semantic {

// Moves count tables into their named place and converts a single table to and from JSON. The
// writers leave the table as it is: one relies on the sorted map inside nlohmann::json to order
// the phrases, the other sorts first and fills an insertion-ordered object. The reader checks each
// count before entering it and stops at the first bad one, so a caller gets a whole table or an
// error.
void NgramFrequencies::add_ngram_set(std::string_view name, NgramCounts counts) {
    if (name == "ngrams_1") {
        ngrams_1 = std::move(counts);
    } else if (name == "ngrams_2") {
        ngrams_2 = std::move(counts);
    } else if (name == "ngrams_3") {
        ngrams_3 = std::move(counts);
    }
}

nlohmann::json ngram_counts_to_json(const NgramCounts& counts) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [phrase, count] : counts) object[std::string(phrase)] = count;
    return object;
}

nlohmann::ordered_json ngram_counts_to_ordered_json(const NgramCounts& counts) {
    const auto entries = counts.in_phrase_order();
    nlohmann::ordered_json::object_t object;
    // The keys are distinct already, so the map's own duplicate search is skipped.
    auto& members = static_cast<std::vector<nlohmann::ordered_json::object_t::value_type>&>(object);
    members.reserve(entries.size());
    for (const auto& [phrase, count] : entries) members.emplace_back(std::string(phrase), count);
    return nlohmann::ordered_json(std::move(object));
}

std::string ngram_counts_to_json_text(const NgramCounts& counts) {
    return json::dump(ngram_counts_to_json(counts));
}

Result<NgramCounts> ngram_counts_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail(fmt::format("n-gram counts: expected an object, found {}", value.type_name()));
    NgramCounts counts;
    counts.reserve(value.size());
    for (const auto& [phrase, count] : value.items()) {
        // The value is compared as 64 bits before it is narrowed: 4294967296 is refused here,
        // whereas read straight as 32 bits it would wrap to 0. Negative and fractional numbers
        // already fail the unsigned test.
        if (!count.is_number_unsigned() || count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return fail(fmt::format("n-gram counts: the count of \"{}\" is not an unsigned 32-bit integer", phrase));
        }
        counts.emplace(phrase, count.get<std::uint32_t>());
    }
    return counts;
}

}  // namespace sitelens::semantic
