// The report entry points: from a crawl database and a session to one report of an OutputType,
// written to a path or into an open descriptor. The session's data is read from the store (never
// by running an analyzer) and handed to the generator of the type. Failures come back as errors
// with a display text; nothing here logs.
#pragma once

#include <string>
#include <string_view>

#include "sitelens/output/output_options.h"
#include "sitelens/output/report_writer.h"
#include "sitelens/types/output_type.h"

namespace sitelens::output {

// Writes the report at the path resolve_db_output_path gives, resolved once. Opening a store
// that does not exist creates an empty one.
Result<void> generate_output_from_db(const std::string& db_path, std::string_view session_id,
                                     types::OutputType output_type, const std::string& output_path,
                                     const OutputOptions& options);

// Writes a single-file report into `writer` and flushes it; the writer stays open.
Result<void> generate_output_to_writer(const std::string& db_path, std::string_view session_id,
                                       types::OutputType output_type, ReportWriter& writer,
                                       const OutputOptions& options);

// The report of the session with the newest start time.
Result<void> generate_output_from_latest_crawl(const std::string& db_path, types::OutputType output_type,
                                               const std::string& output_path, const OutputOptions& options);

// The failure for a report type this build cannot write yet.
std::string unsupported_output_type_message(types::OutputType output_type);

}  // namespace sitelens::output
