// Output path resolution for every report type.
#include "sitelens/output/output_path.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "sitelens/crawl_utils/crawl_utils.h"

namespace sitelens::output {
namespace {

using types::OutputType;

// Turns a requested output path and a session into the path a report is written to.
// resolve_db_output_path asks the store for a stem and hands it to resolve_output_path_inner,
// which either returns the path untouched or joins folder, stem and suffix. Store errors are
// passed on to the caller instead of being read as missing data. Nothing is created on disk here:
// the file system is only asked whether the path is a directory and whether a folder name is
// taken.
std::string_view suffix(OutputType type) {
    switch (type) {
        case OutputType::Json: return ".json";
        case OutputType::Jsonl: return ".jsonl";
        case OutputType::JsonlSummary: return "_summary.jsonl";
        case OutputType::Xml: return ".xml";
        case OutputType::Csv: return ".csv";
        case OutputType::CsvFlat: return "_flat.csv";
        // Both types get the bare stem as their name, so "serp_report" stays "serp_report" with no
        // extension.
        case OutputType::HtmlFolder:
        case OutputType::JsonFiles: return "";
        case OutputType::Sitemap: return "_sitemap.html";
        case OutputType::TopicCluster: return "_topic_cluster.html";
        case OutputType::BrokenLinks: return "_broken_links.csv";
    }
    return "";
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    // Adds the separator only where it is missing, so "out" and "out/" both give "out/name".
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

// Anything at the path counts, a dangling symbolic link included.
bool taken(const std::string& path) {
    // symlink_status looks at the link itself, not its target. The error_code form keeps a failed
    // lookup from throwing; a path whose status cannot be read then counts as free.
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

bool has_session_id_shape(std::string_view session_id) {
    const auto dash = session_id.find('-');
    // The dash's index is the length of the start time, so this demands 1 to 16 digits, and 16 hex
    // digits are the most a 64-bit number needs.
    if (dash == std::string_view::npos || dash == 0 || dash > 16) return false;
    const auto start = session_id.substr(0, dash);
    const auto random = session_id.substr(dash + 1);
    // Everything after the first dash must be exactly six digits, so a second dash, a dot or a
    // slash fails too: "18f-a1b2c3" passes, "18f-a1b2c" and "18F-a1b2c3" do not.
    return random.size() == 6 && std::ranges::all_of(start, is_lower_hex) && std::ranges::all_of(random, is_lower_hex);
}

Result<std::string> resolve_output_path_inner(const std::string& output_path, OutputType type,
                                              std::string_view session_id,
                                              const std::optional<std::string>& stem) {
    std::error_code ignored;
    // The trailing separator lets a folder that does not exist yet count as one; without it, only
    // an existing directory does. A failed lookup sets the error code and counts as no directory.
    const bool folder = std::filesystem::is_directory(output_path, ignored) || output_path.ends_with('/') ||
                        output_path.ends_with('\\');
    if (output_path.empty() || !folder) return output_path;
    // The id is checked only when it is about to become the name. With a stem it never enters the
    // path, so its shape does not matter.
    if (!stem && !has_session_id_shape(session_id)) return fail(std::string(NO_PAGES_FOUND));
    const std::string name_stem = stem ? *stem : std::string(session_id);
    std::string name = name_stem + std::string(suffix(type));
    // The suffix of this type is empty, so testing the stem tests the final name. For the other
    // types a name already in use is returned unchanged.
    if (type == OutputType::HtmlFolder && taken(joined(output_path, name_stem)))
        name = name_stem + "_" + std::to_string(static_cast<long long>(std::time(nullptr)));
    return joined(output_path, name);
}

Result<std::string> resolve_db_output_path(const storage::CrawlDatabase& database, std::string_view session_id,
                                           OutputType type, const std::string& output_path) {
    const auto serp_rows = database.get_serp_results(session_id);
    if (!serp_rows) return tl::unexpected(serp_rows.error());
    // One search-snippet row is enough to fix the stem, and the metadata is then not read at all.
    if (!serp_rows->empty()) return resolve_output_path_inner(output_path, type, session_id, "serp_report");

    const auto metadata = database.get_crawl_metadata(session_id);
    if (!metadata) return tl::unexpected(metadata.error());
    // Stays empty when the session has no metadata or its start URL yields no domain; the inner
    // function then falls back to the session id and its shape check.
    std::optional<std::string> stem;
    if (*metadata) {
        namespace crawl_utils = crawler::crawler_state::utils;
        if (const auto domain = crawl_utils::extract_domain((*metadata)->start_url))
            stem = crawl_utils::domain_to_folder_name(*domain);
    }
    return resolve_output_path_inner(output_path, type, session_id, stem);
}

}  // namespace sitelens::output
