// The intents a natural-language command can map to, and how sure the interpreter is: their
// JSON names (the serialised form everywhere) and display names (conflict rationale only).
#pragma once

#include <cstdint>
#include <string_view>

namespace ffi::nl_dispatcher {

// The number is also the sort order of a conflict's intent list.
enum class UserIntent : std::uint8_t {
    SetCrawlUrl = 0,
    SetOutputFormat = 1,
    SetPerformance = 2,
    SetAiModel = 3,
    SetSafetyFlags = 4,
    QueryMetrics = 5,
    ExportResults = 6,
    Unknown = 7,
};

std::string_view json_name(UserIntent intent);
std::string_view display_name(UserIntent intent);

enum class ConfidenceBand : std::uint8_t { High = 0, Medium = 1, Low = 2 };

// high from 0.85, medium from 0.70, low below (and for NaN).
ConfidenceBand band_for(float confidence);
std::string_view band_name(ConfidenceBand band);

}  // namespace ffi::nl_dispatcher
