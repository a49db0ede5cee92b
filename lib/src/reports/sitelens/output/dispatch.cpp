// Loading a session for a report and handing it to the generator of the requested type.
#include "sitelens/output/dispatch.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/output/generators/html/html_folder.h"
#include "sitelens/output/generators/csv.h"
#include "sitelens/output/generators/json.h"
#include "sitelens/output/generators/json_files.h"
#include "sitelens/output/generators/jsonl.h"
#include "sitelens/output/generators/sitemap.h"
#include "sitelens/output/generators/topic_cluster.h"
#include "sitelens/output/generators/visualizations/visualizations.h"
#include "sitelens/output/generators/xml.h"
#include "sitelens/output/output_path.h"
#include "sitelens/output/page_list.h"
#include "sitelens/output/serp_report.h"
#include "sitelens/output/visualization_switches.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/templates/template_registry.h"

namespace sitelens::output {
namespace {

using types::OutputType;
using types::output_type_name;

// A session is reported either as its search-snippet rows, when it has any, or as its pages.
struct SessionData {
    // The handle travels with the loaded data because the graph pages and the metadata lookup
    // still query the database after loading.
    storage::CrawlDatabase database;
    // Non-empty exactly when load_session found snippet rows; pages is then left unset.
    std::vector<serp_analyzer::SerpAnalysisResult> serp_rows;
    // Being unset is the signal the entry points test to choose the snippet report, so a loaded
    // session must have it set whenever serp_rows is empty.
    std::optional<PageList> pages;
};

// Used by the latest-crawl entry point both for an absent store and for a store without sessions,
// so a caller sees one message for the two cases.
constexpr std::string_view NO_SESSIONS_FOUND = "No crawl sessions found in database";

// A report never leaves an empty store behind: a plain path with no file is a session not found.
bool names_missing_store(const std::string& db_path) {
    // A "file:" URI, ":memory:" and an empty path are not plain file names, so an existence test
    // on them would say nothing useful; they go straight to the database open.
    if (db_path.starts_with("file:") || db_path == ":memory:" || db_path.empty()) return false;
    std::error_code error;
    // If the existence test itself fails, for instance on a directory that may not be read, the
    // store is not called missing. The open that follows then reports the real cause.
    return !std::filesystem::exists(db_path, error) && !error;
}

// Snippet rows are looked for first and win: a session that has any is never loaded as pages. With
// neither rows nor pages the result is the error NO_PAGES_FOUND, so a returned session has
// something to report.
Result<SessionData> load_session(const std::string& db_path, std::string_view session_id) {
    // This has to come before create, which would make an empty database file at a mistyped path.
    if (names_missing_store(db_path)) return fail(std::string(NO_PAGES_FOUND));
    auto database = storage::CrawlDatabase::create(db_path);
    if (!database) return tl::unexpected(database.error());
    auto serp_rows = database->get_serp_results(session_id);
    if (!serp_rows) return tl::unexpected(serp_rows.error());
    // The rows are moved out together with the handle, and pages stays nullopt to mark the session
    // as a snippet report.
    if (!serp_rows->empty()) return SessionData{std::move(*database), std::move(*serp_rows), std::nullopt};
    auto pages = PageList::load(*database, session_id);
    if (!pages) return tl::unexpected(pages.error());
    if (pages->empty()) return fail(std::string(NO_PAGES_FOUND));
    return SessionData{std::move(*database), {}, std::move(*pages)};
}

// Handles Json and Csv; another type fails before write_new_file is reached. The path is resolved
// with the name "serp_report" instead of through resolve_db_output_path, which serves the page
// reports.
Result<void> serp_report_to_path(const SessionData& session, std::string_view session_id, OutputType type,
                                 const std::string& output_path) {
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

// The writer counterpart of serp_report_to_path. It takes Json alone, and Csv has its own message
// because that type does work when a path is given. Flushing is left to generate_output_to_writer.
Result<void> serp_report_to_writer(const SessionData& session, OutputType type, ReportWriter& writer) {
    switch (type) {
        case OutputType::Json: return write_serp_json(session.serp_rows, writer);
        case OutputType::Csv: return fail("CSV output for SERP results not supported with file descriptors");
        default:
            return fail(fmt::format("Output type {} not yet supported for SERP analysis results with file descriptors",
                                    output_type_name(type)));
    }
}

// Carries the one report option that the CSV generators take, so the five page-report CSV calls
// for paths and writers treat formulas alike.
generators::csv::CsvOptions csv_options(const OutputOptions& options) {
    return generators::csv::CsvOptions{.guard_formulas = options.guard_csv_formulas};
}

// The graph pages are made whole in memory by their generators.
Result<std::string> graph_page(const SessionData& session, std::string_view session_id, OutputType type) {
    // Every type other than Sitemap falls through to the topic cluster page, so callers must pass
    // only Sitemap or TopicCluster, as the two switches below do.
    if (type == OutputType::Sitemap)
        return generators::sitemap::SitemapGenerator::generate_html(session.database, session_id);
    return generators::topic_cluster::TopicClusterGenerator::generate_html(session.database, session_id);
}

// For text that is already complete in memory, such as a graph page or a visualization file; the
// page generators write through a ReportWriter themselves.
Result<void> write_text_file(const std::string& path, std::string_view text) {
    return write_new_file(path, [&](ReportWriter& writer) { return writer.write(text); });
}

// The switched-on data files in "visualizations" inside the report folder, before the folder's
// pages; the first failure ends the report.
Result<void> write_visualizations(const PageList& pages, const std::optional<storage::CrawlMetadata>& metadata,
                                  const std::string& folder) {
    // The switches come from the crawl's metadata, which may be absent; visualization_switches
    // receives the empty optional and decides what that means.
    const auto switches = visualization_switches(metadata);
    // Returning here keeps a report without visualizations from getting an empty "visualizations"
    // folder.
    if (!switches.any()) return {};
    const auto target = std::filesystem::path(folder) / "visualizations";
    std::error_code error;
    // This also creates the report folder itself when it is absent, since the files are written
    // before the folder's pages. A folder that already exists is not an error.
    std::filesystem::create_directories(target, error);
    if (error) return fail(error.message());
    namespace vis = generators::visualizations;
    // Pairs each switch with its file name and generator. A new visualization with the same
    // signature needs one more row here and its switch, with no change to the loop.
    const std::pair<bool, std::pair<const char*, Result<std::string> (*)(const PageList&)>> files[] = {
        {switches.force_directed_graph, {"force_directed.json", &vis::generate_force_directed_graph}},
        {switches.tree_graph, {"tree_graph.json", &vis::generate_tree_graph}},
        {switches.word_cloud, {"word_cloud.json", &vis::generate_word_cloud}},
    };
    for (const auto& [on, file] : files) {
        if (!on) continue;
        // The text is generated in full before its file is opened, so a generator that fails
        // leaves no file of its own. Files written by earlier rows stay in place.
        const auto text = file.second(pages);
        if (!text) return tl::unexpected(text.error());
        if (auto written = write_text_file((target / file.first).string(), *text); !written) return written;
    }
    return {};
}

}  // namespace

// Shared by the path and the writer entry points, so both give the same text for a type that has
// no case in their switches.
std::string unsupported_output_type_message(OutputType output_type) {
    return fmt::format("Output type {} not yet supported", output_type_name(output_type));
}

Result<void> generate_output_from_db(const std::string& db_path, std::string_view session_id, OutputType output_type,
                                     const std::string& output_path, const OutputOptions& options) {
    // Loading comes first, so a missing store or an empty session is reported before an output
    // path is resolved or a type is rejected.
    auto session = load_session(db_path, session_id);
    if (!session) return tl::unexpected(session.error());
    // Snippet sessions leave here, before the metadata and the database-derived path are looked
    // up, because their report uses neither.
    if (!session->pages) return serp_report_to_path(*session, session_id, output_type, output_path);

    // Read for the report folder's switches and domain; a session without its row is reported all the same.
    const auto metadata = session->database.get_crawl_metadata(session_id);
    // There are two levels to tell apart: a failed query ends the report here, while a successful
    // query without a row leaves an empty optional inside the result, which the HTML folder case
    // handles.
    if (!metadata) return tl::unexpected(metadata.error());
    const auto path = resolve_db_output_path(session->database, session_id, output_type, output_path);
    if (!path) return tl::unexpected(path.error());

    // The reference points into session, which must therefore stay alive until the chosen
    // generator has returned.
    const PageList& pages = *session->pages;
    switch (output_type) {
        case OutputType::Json: return generators::json::generate_json(pages, *path);
        case OutputType::Jsonl: return generators::jsonl::generate_jsonl(pages, *path, options);
        case OutputType::JsonlSummary: return generators::jsonl::generate_jsonl_summary(pages, *path, options);
        case OutputType::Xml: return generators::xml::generate_xml(pages, *path);
        // The false selects the wide metrics table; CsvFlat passes true for the short table.
        case OutputType::Csv: return generators::csv::generate_csv(pages, *path, false, csv_options(options));
        case OutputType::CsvFlat: return generators::csv::generate_csv(pages, *path, true, csv_options(options));
        case OutputType::JsonFiles: return generators::json_files::generate_json_files(pages, *path);
        case OutputType::BrokenLinks:
            return generators::csv::generate_broken_links_csv(pages, *path, csv_options(options));
        case OutputType::Sitemap:
        case OutputType::TopicCluster: {
            // The page is complete before the file is written, so a failure while building the
            // graph does not touch the output path.
            const auto page = graph_page(*session, session_id, output_type);
            if (!page) return tl::unexpected(page.error());
            return write_text_file(*path, *page);
        }
        case OutputType::HtmlFolder: {
            // A failure here ends the report before the HTML pages are generated. Both steps
            // receive the same resolved path, so the data files land inside the folder the pages
            // go to.
            if (auto written = write_visualizations(pages, *metadata, *path); !written) return written;
            // The outer star reads the query result, checked above, and the inner one the optional
            // row. Without a row there is no start URL to take a domain from, and the generator
            // receives nullopt.
            const auto base_domain = *metadata ? crawler::crawler_state::utils::extract_domain((*metadata)->start_url) : std::nullopt;
            return generators::html::generate_html_folder(pages, *path, base_domain, templates::template_dir());
        }
        default: return fail(unsupported_output_type_message(output_type));
    }
}

// Most cases store their result in written and meet at the end for the flush. Errors found before
// anything is written return directly, which leaves the writer without output from this call.
Result<void> generate_output_to_writer(const std::string& db_path, std::string_view session_id,
                                       OutputType output_type, ReportWriter& writer, const OutputOptions& options) {
    auto session = load_session(db_path, session_id);
    if (!session) return tl::unexpected(session.error());
    Result<void> written;
    // The same test as in generate_output_from_db; the type is then judged by the rules for
    // snippet reports, so HtmlFolder gets the message for unsupported snippet types here.
    if (!session->pages) {
        written = serp_report_to_writer(*session, output_type, writer);
    } else {
        const PageList& pages = *session->pages;
        switch (output_type) {
            case OutputType::HtmlFolder:
            case OutputType::JsonFiles:
                // These types produce a folder of several files, which a single descriptor cannot
                // hold. They have their own message because they are supported when a path is
                // given.
                return fail("Directory-based output types (HtmlFolder, JsonFiles) cannot be written to a file "
                            "descriptor");
            case OutputType::Json: written = generators::json::generate_json_to_writer(pages, writer); break;
            case OutputType::Jsonl: written = generators::jsonl::generate_jsonl_to_writer(pages, writer, options); break;
            case OutputType::JsonlSummary:
                written = generators::jsonl::generate_jsonl_summary_to_writer(pages, writer, options);
                break;
            case OutputType::Xml: written = generators::xml::generate_xml_to_writer(pages, writer); break;
            case OutputType::Csv:
                written = generators::csv::generate_csv_to_writer(pages, writer, false, csv_options(options));
                break;
            case OutputType::CsvFlat:
                written = generators::csv::generate_csv_to_writer(pages, writer, true, csv_options(options));
                break;
            case OutputType::BrokenLinks:
                written = generators::csv::generate_broken_links_csv_to_writer(pages, writer, csv_options(options));
                break;
            case OutputType::Sitemap:
            case OutputType::TopicCluster: {
                const auto page = graph_page(*session, session_id, output_type);
                if (!page) return tl::unexpected(page.error());
                written = writer.write(*page);
                break;
            }
            default: return fail(unsupported_output_type_message(output_type));
        }
    }
    // A failed write is returned as it is and the flush is skipped, so the first error is the one
    // the caller sees.
    if (!written) return written;
    // Success is reported only once the flush has succeeded too, since buffered text can still
    // fail to reach the descriptor.
    return writer.flush();
}

// Finds the session and leaves the rest to generate_output_from_db, so a latest-crawl report
// follows the same rules as one for a named session.
Result<void> generate_output_from_latest_crawl(const std::string& db_path, OutputType output_type,
                                               const std::string& output_path, const OutputOptions& options) {
    // Checked here as well as in load_session, because this function opens the store itself first
    // and must not create one. The message speaks of sessions, as no session was named.
    if (names_missing_store(db_path)) return fail(std::string(NO_SESSIONS_FOUND));
    auto database = storage::CrawlDatabase::create(db_path);
    if (!database) return tl::unexpected(database.error());
    const auto sessions = database->get_all_crawl_sessions();
    if (!sessions) return tl::unexpected(sessions.error());
    // This guards the front call below, which needs at least one element. The list's first entry
    // is taken as the latest crawl, so the choice depends on the order get_all_crawl_sessions
    // returns.
    if (sessions->empty()) return fail(std::string(NO_SESSIONS_FOUND));
    // This handle stays open while the report opens its own on the same file.
    return generate_output_from_db(db_path, sessions->front().crawl_session_id, output_type, output_path, options);
}

}  // namespace sitelens::output
