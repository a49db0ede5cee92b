// One page's report in the "pages" folder of the HTML report: the page's stored record,
// findings, field data and reviews become the context of "page.html", whose text
// "page_file.html" wraps into a whole document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/storage/analyzer_output.h"
#include "sitelens/storage/page_data.h"
#include "sitelens/templating/engine.h"
#include "sitelens/types/error.h"

namespace sitelens::output::generators::html {

// Every "complete_analysis" output that parses, in output order (the first is the page record).
std::vector<nlohmann::json> parse_page_records(const std::vector<storage::AnalyzerOutput>& outputs);

// The elements of every "warnings" output that parses as an array.
std::uint64_t count_warnings(const std::vector<storage::AnalyzerOutput>& outputs);

// Whether the text parses as an http or https URL: the only texts a report turns into links.
bool is_http_url(const std::string& text);

// The context of "page.html" (see the template for what each variable holds).
templating::Value page_context(const storage::PageData& page, const std::vector<storage::AnalyzerOutput>& outputs,
                               const std::vector<nlohmann::json>& records);

// Renders both templates and writes `pages_dir`/`file_name`.html (created or truncated).
Result<void> generate_page_html(const templating::Engine& templates, const std::string& pages_dir,
                                const std::string& file_name, const storage::PageData& page,
                                const std::vector<storage::AnalyzerOutput>& outputs,
                                const std::vector<nlohmann::json>& records);

}  // namespace sitelens::output::generators::html
