// The Json report of a session: one pretty-printed document {"pages": [...]} holding every page
// object whole (n-gram tables and all findings), written page by page as it is produced.
#pragma once

#include <string>

#include "sitelens/output/page_list.h"
#include "sitelens/output/report_writer.h"

namespace sitelens::output::generators::json {

Result<void> generate_json(const PageList& pages, const std::string& path);
Result<void> generate_json_to_writer(const PageList& pages, ReportWriter& writer);

}  // namespace sitelens::output::generators::json
