// Reports of a session that holds search-snippet rows: every such session is reported as its
// rows, as a pretty-printed JSON array or as CSV. Other report types do not exist for it.
#pragma once

#include <string>
#include <vector>

#include "sitelens/output/report_writer.h"
#include "sitelens/serp_analyzer/serp_analysis_result.h"

namespace sitelens::output {

// Pretty-printed, two-space indent, fields in their declared order, no line feed at the end.
Result<void> write_serp_json(const std::vector<serp_analyzer::SerpAnalysisResult>& rows, ReportWriter& writer);

// A header row of the field names, then one record per row; "issues" holds the issue names joined
// by ";". Fields are quoted only when they hold a comma, a double quote, CR or LF.
Result<void> write_serp_csv(const std::vector<serp_analyzer::SerpAnalysisResult>& rows, ReportWriter& writer);

}  // namespace sitelens::output
