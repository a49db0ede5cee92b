// One stored analysis result of a page: the row of `analyzer_outputs`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sitelens::storage {

struct AnalyzerOutput {
    std::optional<std::int64_t> id;  // absent until read back
    std::int64_t page_id = 0;
    std::string analyzer_name;
    std::string output_data;  // compact JSON text
    std::string created_at;   // RFC 3339, UTC
    // Every URL in output_data has its user information masked already, so the store keeps the
    // text as it is instead of scanning it again. Not a column.
    bool urls_masked = false;

    // A record stamped now holding the value as compact JSON text.
    static AnalyzerOutput create(std::int64_t page_id, std::string analyzer_name, const nlohmann::json& output);
    // The same with the value already written as compact JSON text.
    static AnalyzerOutput from_text(std::int64_t page_id, std::string analyzer_name, std::string output_data);
    // The same with a text whose URLs are masked already (urls_masked).
    static AnalyzerOutput from_masked_text(std::int64_t page_id, std::string analyzer_name, std::string output_data);

    bool operator==(const AnalyzerOutput&) const = default;
};

}  // namespace sitelens::storage
