// Writes one file per page as the pages are read.
#include "sitelens/output/generators/json_files.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"
#include "sitelens/output/file_names.h"
#include "sitelens/output/generators/jsonl.h"
#include "sitelens/output/report_writer.h"

namespace sitelens::output::generators::json_files {

// Creates the target folder, then turns each page into its own pretty-printed file. The name
// generator lives outside the callback, so one instance names the whole run's files. A folder that
// cannot be created ends the run before a page is read, and a failed write is handed back to the
// page loop as the callback's result.
Result<void> generate_json_files(const PageList& pages, const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(error.message());
    UniqueFileNames names(".json");
    const std::filesystem::path base(folder);
    return pages.for_each([&](const PageEntry& entry) {
        const auto path = (base / names.name_for(entry.page.url)).string();
        const auto object = jsonl::build_page_json(entry.page, entry.outputs);
        return write_new_file(path, [&](ReportWriter& writer) {
            return writer.write(sitelens::json::dump(object, sitelens::json::Style::Pretty) + "\n");
        });
    });
}

}  // namespace sitelens::output::generators::json_files
