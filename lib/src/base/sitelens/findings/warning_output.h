// One finding on a page, and its severity. These records are stored inside every page's output
// and in finding lists of the crawl database, so their JSON forms are a stored format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/types/error.h"

namespace sitelens::page::output {

enum class Severity : std::uint8_t { low = 0, medium = 1, high = 2, critical = 3 };

const char* severity_name(Severity severity);
// Accepts exactly "low", "medium", "high", "critical".
Result<Severity> parse_severity(std::string_view name);

struct WarningOutput {
    std::string message;
    std::optional<std::string> key;
    std::optional<std::string> link;
    Severity severity = Severity::medium;

    bool operator==(const WarningOutput&) const = default;
};

// In-memory JSON value form (keys sorted: "key", "link", "message", "severity").
nlohmann::json to_json_value(const WarningOutput& warning);
// Text forms in field order ("message", "key", "link", "severity").
nlohmann::ordered_json to_ordered_json(const WarningOutput& warning);
std::string to_compact_text(const WarningOutput& warning);

// Reads one finding from JSON text: an object (keys in any order, unknown keys ignored, a repeated
// key refused, "key"/"link" optional) or a four-element array in field order.
Result<WarningOutput> warning_from_json_text(std::string_view text);
// Reads a list of findings from JSON text with the same rules for each element.
Result<std::vector<WarningOutput>> warnings_from_json_text(std::string_view text);

}  // namespace sitelens::page::output
