// Names of the intents and confidence bands.
#include "nl_dispatcher/user_intent.h"

namespace ffi::nl_dispatcher {

// These strings are the serialised form, so changing one changes what readers of stored or sent
// JSON see. The display names below are a separate set and can change without touching them.
std::string_view json_name(UserIntent intent) {
    switch (intent) {
        case UserIntent::SetCrawlUrl: return "set_crawl_url";
        case UserIntent::SetOutputFormat: return "set_output_format";
        case UserIntent::SetPerformance: return "set_performance";
        case UserIntent::SetAiModel: return "set_ai_model";
        case UserIntent::SetSafetyFlags: return "set_safety_flags";
        case UserIntent::QueryMetrics: return "query_metrics";
        case UserIntent::ExportResults: return "export_results";
        // Unknown leaves the switch and shares the final return with a number outside the
        // enumeration, so a bad cast also yields "unknown".
        case UserIntent::Unknown: break;
    }
    return "unknown";
}

std::string_view display_name(UserIntent intent) {
    switch (intent) {
        case UserIntent::SetCrawlUrl: return "SetCrawlUrl";
        case UserIntent::SetOutputFormat: return "SetOutputFormat";
        case UserIntent::SetPerformance: return "SetPerformance";
        case UserIntent::SetAiModel: return "SetAiModel";
        case UserIntent::SetSafetyFlags: return "SetSafetyFlags";
        case UserIntent::QueryMetrics: return "QueryMetrics";
        case UserIntent::ExportResults: return "ExportResults";
        case UserIntent::Unknown: break;
    }
    return "Unknown";
}

// The bounds are tested from the top down and each includes its own value: 0.85F is High, 0.84F is
// Medium and 0.69F is Low. NaN fails both comparisons and therefore reaches the last return.
ConfidenceBand band_for(float confidence) {
    if (confidence >= 0.85F) return ConfidenceBand::High;
    if (confidence >= 0.70F) return ConfidenceBand::Medium;
    return ConfidenceBand::Low;
}

std::string_view band_name(ConfidenceBand band) {
    switch (band) {
        case ConfidenceBand::High: return "high";
        case ConfidenceBand::Medium: return "medium";
        case ConfidenceBand::Low: break;
    }
    return "low";
}

}  // namespace ffi::nl_dispatcher
