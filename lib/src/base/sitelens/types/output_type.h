// The report kinds a stored crawl session can be written as, their printed names, and the two
// numeric code maps of the C interface (JsonlSummary, added last, has code 10 and only the full
// map knows it).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sitelens::types {

enum class OutputType : std::uint8_t {
    Json,
    Jsonl,
    JsonlSummary,
    Xml,
    Csv,
    CsvFlat,
    HtmlFolder,
    JsonFiles,
    Sitemap,
    TopicCluster,
    BrokenLinks,
};

// The variant name, e.g. "JsonlSummary".
std::string_view output_type_name(OutputType type);

// Codes 0..10; 10 is JsonlSummary.
std::optional<OutputType> output_type_from_full_code(std::uint32_t code);
// Codes 0..9: the full map without JsonlSummary.
std::optional<OutputType> output_type_from_short_code(std::uint32_t code);

}  // namespace sitelens::types
