// JSON Lines reports of a session: one compact page object per line (Jsonl), or one compact
// per-page digest per line (JsonlSummary), either optionally led by a site summary record that
// counts the session's findings by message key. Stored analyzer outputs are read back as generic
// JSON and written again with every object's keys in byte order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/output/output_options.h"
#include "sitelens/output/page_list.h"
#include "sitelens/output/report_writer.h"

namespace sitelens::output::generators::jsonl {

Result<void> generate_jsonl(const PageList& pages, const std::string& path, const OutputOptions& options);
Result<void> generate_jsonl_to_writer(const PageList& pages, ReportWriter& writer, const OutputOptions& options);
Result<void> generate_jsonl_summary(const PageList& pages, const std::string& path, const OutputOptions& options);
Result<void> generate_jsonl_summary_to_writer(const PageList& pages, ReportWriter& writer,
                                              const OutputOptions& options);

// {"url", "status_code", "crawl_timestamp"} and one key per analyzer output holding its parsed
// value; an output that is not one JSON value is left out, and a later output replaces an
// earlier key of the same name. Without options every value is kept whole (the Json report).
nlohmann::json build_page_json(const storage::PageData& page, const std::vector<storage::AnalyzerOutput>& outputs);
// With options: n-gram tables dropped unless asked for, and the "warnings" arrays of object
// values cut to `min_severity`.
nlohmann::json build_page_json(const storage::PageData& page, const std::vector<storage::AnalyzerOutput>& outputs,
                               const OutputOptions& options);

// Rank 0 (low) to 3 (critical) of one finding: its "severity" text when it has one (anything but
// "low", "high" and "critical" ranks medium), else the catalogue's severity of its "key".
int warning_severity(const nlohmann::json& warning);
// Keeps the elements of `value`'s "warnings" array ranked at least `min_rank`, in order.
void filter_warnings_in_value(nlohmann::json& value, int min_rank);

// The first value stored under `key`: the object's own, else depth first through its object
// values in key order. Arrays are not searched. Null when `value` is not an object or nothing
// matches.
const nlohmann::json* find_value(const nlohmann::json& value, std::string_view key);

// The page's digest line. Its findings are the nested "warnings" arrays of the analyzer values;
// a page with none (blocked by robots.txt, audit rows) counts its stored "warnings" list instead,
// cut to the options' `min_severity`.
nlohmann::json extract_summary_fields(const nlohmann::json& page_object, const storage::PageData& page,
                                      const OutputOptions& options);

// The "site_summary" record over every page of the list.
Result<nlohmann::json> build_aggregate_summary(const PageList& pages, const OutputOptions& options);

}  // namespace sitelens::output::generators::jsonl
