// Where field data meets the rest of the system: lab web-vitals warnings that real users'
// figures contradict are lowered one severity step, and the report's view of a record.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/field_vitals/field_vitals.h"
#include "sitelens/findings/warning_output.h"

namespace sitelens::field_vitals::demote {

// The core metric a lab warning key predicts (exact, case-sensitive), or none.
std::optional<CoreMetric> metric_for_heuristic(std::string_view key);

// critical -> high -> medium -> low; low stays low.
page::output::Severity lower(page::output::Severity severity);

// Lowers the warning one step when its key predicts a metric the record rates Good; message,
// key and link stay.
void apply(page::output::WarningOutput& warning, const FieldVitals& record);

}  // namespace sitelens::field_vitals::demote

namespace sitelens::field_vitals {

// {"metrics":[{"name","rating","value"}...],"passes","period_first","period_last","scope"}; the
// metric objects keep the order name, rating, value.
nlohmann::ordered_json report_view(const FieldVitals& record);

}  // namespace sitelens::field_vitals
