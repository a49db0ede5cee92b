// Lab-warning demotion and the report view of a field-data record.
#include "sitelens/field_vitals/demote.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace sitelens::field_vitals::demote {
namespace {

// Lab warning keys and the metric each one bears on; a key not listed here keeps its severity
// whatever the field data says. The size must match the number of rows: with a larger size, the
// spare entries would have an empty name paired with Lcp, and an empty key would match them.
constexpr std::array<std::pair<std::string_view, CoreMetric>, 16> HEURISTICS = {{
    {"web_vitals.no_critical_css", CoreMetric::Lcp},
    {"web_vitals.lcp_missing_preload", CoreMetric::Lcp},
    {"web_vitals.critical_resource_late", CoreMetric::Lcp},
    {"web_vitals.found_blocking_scripts", CoreMetric::Lcp},
    {"web_vitals.found_blocking_resources", CoreMetric::Lcp},
    {"web_vitals.lcp_image_missing_srcset", CoreMetric::Lcp},
    {"web_vitals.lcp_image_missing_loading", CoreMetric::Lcp},
    {"web_vitals.lcp_video_missing_preload", CoreMetric::Lcp},
    {"web_vitals.lcp_text_missing_font_display", CoreMetric::Lcp},
    {"web_vitals.heavy_computation", CoreMetric::Inp},
    {"web_vitals.potential_long_task", CoreMetric::Inp},
    {"web_vitals.found_inline_handlers", CoreMetric::Inp},
    {"web_vitals.document_write_blocks_parsing", CoreMetric::Inp},
    {"web_vitals.font_missing_display", CoreMetric::Cls},
    {"web_vitals.image_missing_dimensions", CoreMetric::Cls},
    {"web_vitals.dynamic_content_missing_dimensions", CoreMetric::Cls},
}};

}  // namespace

std::optional<CoreMetric> metric_for_heuristic(std::string_view key) {
    for (const auto& [name, metric] : HEURISTICS)
        if (name == key) return metric;
    return std::nullopt;
}

// The default branch takes medium and low together, so low is the floor.
page::output::Severity lower(page::output::Severity severity) {
    using page::output::Severity;
    switch (severity) {
        case Severity::critical: return Severity::high;
        case Severity::high: return Severity::medium;
        default: return Severity::low;
    }
}

// Changes the warning in place and keeps no mark of having done so. Call it once per warning: a
// second call with the same record would take critical past high to medium.
void apply(page::output::WarningOutput& warning, const FieldVitals& record) {
    if (!warning.key) return;
    const auto metric = metric_for_heuristic(*warning.key);
    if (!metric) return;
    const auto value = record.value_of(*metric);
    // Absent field data is no evidence, so the warning stays as it is. NeedsImprovement is not
    // enough either: an LCP of 2500 ms lowers the warning, 2501 ms does not.
    if (!value || rate(*metric, *value) != Rating::Good) return;
    warning.severity = lower(warning.severity);
}

}  // namespace sitelens::field_vitals::demote

namespace sitelens::field_vitals {

// A metric without a value is left out of the array, while passes and the two dates stay in the
// view as null. The ordered type matters because plain nlohmann::json would sort the members by
// name.
nlohmann::ordered_json report_view(const FieldVitals& record) {
    using nlohmann::ordered_json;
    ordered_json metrics = ordered_json::array();
    for (const auto metric : CORE_METRICS) {
        const auto value = record.value_of(metric);
        if (!value) continue;
        ordered_json entry = ordered_json::object();
        entry["name"] = std::string(metric_upper_name(metric));
        entry["rating"] = std::string(rating_word(rate(metric, *value)));
        // The value is display text, not a number: 2500 ms becomes "2.50s".
        entry["value"] = value_text(metric, *value);
        metrics.push_back(std::move(entry));
    }
    const auto passes = record.passes_assessment();
    ordered_json view = ordered_json::object();
    view["metrics"] = std::move(metrics);
    // Null means that no core metric had a value, which readers must keep apart from false, where
    // at least one did not rate Good.
    view["passes"] = passes ? ordered_json(*passes) : ordered_json(nullptr);
    view["period_first"] = record.period_first ? ordered_json(*record.period_first) : ordered_json(nullptr);
    view["period_last"] = record.period_last ? ordered_json(*record.period_last) : ordered_json(nullptr);
    view["scope"] = record.scope == Scope::Url ? "page" : "site";
    return view;
}

}  // namespace sitelens::field_vitals
