// The JsonFiles report: a folder with one pretty-printed JSON file per page, named after the
// page URL (file_names.h), each holding the same page object as the Json report.
#pragma once

#include <string>

#include "sitelens/output/page_list.h"

namespace sitelens::output::generators::json_files {

// Creates the folder with its missing parents (an existing one is reused, never cleared).
Result<void> generate_json_files(const PageList& pages, const std::string& folder);

}  // namespace sitelens::output::generators::json_files
