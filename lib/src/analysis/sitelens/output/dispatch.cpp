// Loading a session for a report and handing it to the generator of the requested type.
#include "sitelens/output/dispatch.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/output/generators/html/html_folder.h"
#include "sitelens/output/generators/json.h"
#include "sitelens/output/generators/jsonl.h"
#include "sitelens/output/output_path.h"
#include "sitelens/output/page_list.h"
#include "sitelens/output/serp_report.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/templates/template_registry.h"

namespace sitelens::output {
namespace {

using types::OutputType;
using types::output_type_name;

// A session is reported either as its search-snippet rows, when it has any, or as its pages.
struct SessionData {
    // Kept open with the data because the page reports still read the crawl metadata and resolve
    // their output path through it after loading.
    storage::CrawlDatabase database;
    std::vector<serp_analyzer::SerpAnalysisResult> serp_rows;
    // Absent exactly when serp_rows has entries. Both report functions branch on this field alone,
    // so the two must never be filled together.
    std::optional<PageList> pages;
};

// Snippet rows take precedence: the pages are loaded only when the session has none. Each failed
// read ends the load with its own error, and a session with neither rows nor pages fails with
// NO_PAGES_FOUND, so a caller that gets a SessionData has something to report.
Result<SessionData> load_session(const std::string& db_path, std::string_view session_id) {
    auto database = storage::CrawlDatabase::create(db_path);
    if (!database) return tl::unexpected(database.error());
    auto serp_rows = database->get_serp_results(session_id);
    // A failed read is not treated as "no rows"; falling through to the pages here would report
    // the session in the wrong form.
    if (!serp_rows) return tl::unexpected(serp_rows.error());
    if (!serp_rows->empty()) return SessionData{std::move(*database), std::move(*serp_rows), std::nullopt};
    auto pages = PageList::load(*database, session_id);
    if (!pages) return tl::unexpected(pages.error());
    if (pages->empty()) return fail(std::string(NO_PAGES_FOUND));
    return SessionData{std::move(*database), {}, std::move(*pages)};
}

Result<void> serp_report_to_path(const SessionData& session, std::string_view session_id, OutputType type,
                                 const std::string& output_path) {
    // The path is settled before the type is looked at, so a path error is reported ahead of an
    // unsupported type.
    auto path = resolve_output_path_inner(output_path, type, session_id, "serp_report");
    if (!path) return tl::unexpected(path.error());
    const auto& rows = session.serp_rows;
    switch (type) {
        case OutputType::Json:
            return write_new_file(*path, [&](ReportWriter& writer) { return write_serp_json(rows, writer); });
        case OutputType::Csv:
            return write_new_file(*path, [&](ReportWriter& writer) { return write_serp_csv(rows, writer); });
        default:
            return fail(fmt::format("Output type {} not yet supported for SERP analysis results",
                                    output_type_name(type)));
    }
}

// Leaves the writer unflushed on success; generate_output_to_writer flushes once for both kinds of
// session.
Result<void> serp_report_to_writer(const SessionData& session, OutputType type, ReportWriter& writer) {
    switch (type) {
        case OutputType::Json: return write_serp_json(session.serp_rows, writer);
        // CSV is available for snippet rows only through serp_report_to_path, so it gets its own
        // message here instead of the general one below.
        case OutputType::Csv: return fail("CSV output for SERP results not supported with file descriptors");
        default:
            return fail(fmt::format("Output type {} not yet supported for SERP analysis results with file descriptors",
                                    output_type_name(type)));
    }
}

}  // namespace

std::string unsupported_output_type_message(OutputType output_type) {
    return fmt::format("Output type {} not yet supported", output_type_name(output_type));
}

// Loads the session, then splits: snippet rows go to serp_report_to_path, while pages need the
// metadata and a path resolved through the session's database before a generator runs. The options
// reach the two JSON Lines generators and have no effect on the other types.
Result<void> generate_output_from_db(const std::string& db_path, std::string_view session_id, OutputType output_type,
                                     const std::string& output_path, const OutputOptions& options) {
    auto session = load_session(db_path, session_id);
    if (!session) return tl::unexpected(session.error());
    if (!session->pages) return serp_report_to_path(*session, session_id, output_type, output_path);

    // Read for the report folder's switches and domain; a session without its row is reported all the same.
    const auto metadata = session->database.get_crawl_metadata(session_id);
    // The result wraps an optional, so there are two cases: a failed read stops the report here,
    // while a missing row passes and later just means no base domain for the HTML folder.
    if (!metadata) return tl::unexpected(metadata.error());
    const auto path = resolve_db_output_path(session->database, session_id, output_type, output_path);
    if (!path) return tl::unexpected(path.error());

    const PageList& pages = *session->pages;
    switch (output_type) {
        case OutputType::Json: return generators::json::generate_json(pages, *path);
        case OutputType::Jsonl: return generators::jsonl::generate_jsonl(pages, *path, options);
        case OutputType::JsonlSummary: return generators::jsonl::generate_jsonl_summary(pages, *path, options);
        case OutputType::HtmlFolder: {
            // The visualisation data files come first once they are built; no stored crawl
            // configuration of this system switches them on.
            const auto base_domain = *metadata ? crawler::crawler_state::utils::extract_domain((*metadata)->start_url) : std::nullopt;
            return generators::html::generate_html_folder(pages, *path, base_domain, templates::template_dir());
        }
        // For page sessions this also catches Csv and JsonFiles, which have no case above.
        default: return fail(unsupported_output_type_message(output_type));
    }
}

// Same split as generate_output_from_db, but the report goes to the caller's writer, so no path or
// metadata is needed. Both branches leave their outcome in `written`, which is checked once before
// the flush.
Result<void> generate_output_to_writer(const std::string& db_path, std::string_view session_id,
                                       OutputType output_type, ReportWriter& writer, const OutputOptions& options) {
    auto session = load_session(db_path, session_id);
    if (!session) return tl::unexpected(session.error());
    Result<void> written;
    if (!session->pages) {
        written = serp_report_to_writer(*session, output_type, writer);
    } else {
        const PageList& pages = *session->pages;
        switch (output_type) {
            case OutputType::HtmlFolder:
            case OutputType::JsonFiles:
                // Returns straight away, before anything is written or flushed. A session with
                // snippet rows does not get here; serp_report_to_writer refuses these types with
                // its own message.
                return fail("Directory-based output types (HtmlFolder, JsonFiles) cannot be written to a file "
                            "descriptor");
            case OutputType::Json: written = generators::json::generate_json_to_writer(pages, writer); break;
            case OutputType::Jsonl: written = generators::jsonl::generate_jsonl_to_writer(pages, writer, options); break;
            case OutputType::JsonlSummary:
                written = generators::jsonl::generate_jsonl_summary_to_writer(pages, writer, options);
                break;
            default: return fail(unsupported_output_type_message(output_type));
        }
    }
    if (!written) return written;
    // The flush is part of the outcome: if it fails, the report fails even though the generator
    // succeeded.
    return writer.flush();
}

Result<void> generate_output_from_latest_crawl(const std::string& db_path, OutputType output_type,
                                               const std::string& output_path, const OutputOptions& options) {
    auto database = storage::CrawlDatabase::create(db_path);
    if (!database) return tl::unexpected(database.error());
    // The first entry is taken as the latest crawl, so this relies on get_all_crawl_sessions
    // listing the newest session first.
    const auto sessions = database->get_all_crawl_sessions();
    if (!sessions) return tl::unexpected(sessions.error());
    if (sessions->empty()) return fail("No crawl sessions found in database");
    // This handle stays open while the report opens its own on the same file.
    return generate_output_from_db(db_path, sessions->front().crawl_session_id, output_type, output_path, options);
}

}  // namespace sitelens::output
