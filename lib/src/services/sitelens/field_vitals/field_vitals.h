// Real-user performance ("field data") of a page or a whole site: the record, the three core
// metrics with their thresholds, the three-step rating, and the findings a record yields. Records
// come from the field-data service client (crux.h); the collection run stores and audits them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/findings/warning_output.h"
#include "sitelens/types/error.h"

namespace sitelens::field_vitals {

// Always handled in this order: every loop over the metrics, the warnings of one page, the view.
enum class CoreMetric : std::uint8_t { Lcp = 0, Inp = 1, Cls = 2 };
inline constexpr std::array<CoreMetric, 3> CORE_METRICS = {CoreMetric::Lcp, CoreMetric::Inp, CoreMetric::Cls};

// Good up to and including GOOD_THRESHOLDS, poor above POOR_THRESHOLDS (ms for LCP and INP).
inline constexpr std::array<double, 3> GOOD_THRESHOLDS = {2500.0, 200.0, 0.1};
inline constexpr std::array<double, 3> POOR_THRESHOLDS = {4000.0, 500.0, 0.25};

// The order is the sort order of failing_metrics (Poor first).
enum class Rating : std::uint8_t { Good = 0, NeedsImprovement = 1, Poor = 2 };

enum class FormFactor : std::uint8_t { All = 0, Phone = 1, Desktop = 2, Tablet = 3 };

enum class Scope : std::uint8_t { Url = 0, Origin = 1 };

// "lcp", "inp", "cls" / "LCP", "INP", "CLS".
std::string_view metric_name(CoreMetric metric);
std::string_view metric_upper_name(CoreMetric metric);
Rating rate(CoreMetric metric, double value);
// "2.50s" for LCP and INP (seconds, two decimals), "0.100" for CLS (three decimals).
std::string value_text(CoreMetric metric, double value);
// "good", "needs-improvement", "poor" (the report view's words).
std::string_view rating_word(Rating rating);

// The device setting, trimmed and lower-cased: "phone"/"mobile", "desktop", "tablet"; else All.
FormFactor form_factor_from_device(std::string_view device);

struct FieldVitals {
    // The URL or origin the service says the record is for.
    std::string key;
    Scope scope = Scope::Url;
    FormFactor form_factor = FormFactor::All;
    // 75th percentiles.
    std::optional<double> lcp_ms;
    std::optional<double> inp_ms;
    std::optional<double> cls;
    // Stored, never rated.
    std::optional<double> fcp_ms;
    std::optional<double> ttfb_ms;
    // "YYYY-MM-DD".
    std::optional<std::string> period_first;
    std::optional<std::string> period_last;

    std::optional<double> value_of(CoreMetric metric) const;
    // Over the core metrics with a value: none when none has one, else whether all rate Good.
    std::optional<bool> passes_assessment() const;
    // Core metrics rating other than Good, Poor first; stable within one rating.
    std::vector<CoreMetric> failing_metrics() const;

    bool operator==(const FieldVitals&) const = default;
};

// The stored form: the ten keys in alphabetical order, compact, metrics as floats ("2500.0").
std::string to_stored_text(const FieldVitals& record);
nlohmann::json to_json_value(const FieldVitals& record);
// Keys in any order, unknown keys ignored; key, scope and form_factor required; a repeated key
// or an enum name other than the exact ones is an error.
Result<FieldVitals> from_json_text(std::string_view text);

// Zero to three findings of a page record, in metric order.
std::vector<page::output::WarningOutput> audit_url_record(const FieldVitals& record);
// At most one finding for an origin record that fails some core metric.
std::vector<page::output::WarningOutput> audit_origin_record(const FieldVitals& record);

}  // namespace sitelens::field_vitals
