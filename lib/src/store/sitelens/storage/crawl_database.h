// The crawl store: one SQLite file holding crawl sessions, pages, analyzer outputs, page vectors,
// segment rules, crawl jobs and search-snippet rows. A CrawlDatabase is a cheap shared handle on
// one connection; copies share the connection and its lock, and every operation holds that lock
// from preparing its statement to reading its last row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/serp_analyzer/serp_analysis_result.h"
#include "sitelens/storage/analyzer_output.h"
#include "sitelens/storage/crawl_metadata.h"
#include "sitelens/storage/page_data.h"
#include "sitelens/storage/page_vector_data.h"
#include "sitelens/storage/write_queue.h"
#include "sitelens/types/error.h"

namespace sitelens::storage {

class Connection;

// A column the schema migration adds to a table that lacks it.
struct ColumnSpec {
    std::string_view name;
    std::string_view declaration;
};

class CrawlDatabase {
public:
    // Opens or creates the file at `path` (handed to SQLite unchanged; "file:..." is a URI) and
    // creates or migrates the schema. Write-ahead journaling is asked for; when SQLite keeps
    // another mode a warning is logged and the file is used as it is.
    static Result<CrawlDatabase> create(const std::string& path);

    // Adds each listed column the table lacks, in list order. The caller holds the connection
    // exclusively; names and declarations are fixed schema texts, never outside input.
    static Result<void> ensure_columns(Connection& connection, std::string_view table,
                                       std::span<const ColumnSpec> columns);

    // Inserts return the new row id. URLs are stored with any password shown as "***".
    Result<std::int64_t> insert_crawl_metadata(const CrawlMetadata& metadata) const;
    // The session id is this argument, never the record's own field; absent stores NULL.
    Result<std::int64_t> insert_page(const PageData& page, const std::optional<std::string>& crawl_session_id) const;
    Result<std::int64_t> insert_analyzer_output(const AnalyzerOutput& output) const;
    // The page row and its analyzer outputs (their page ids are set here) in one transaction;
    // the page's row id, or the page insert's error (then nothing is stored). An output that
    // cannot be stored is left out without undoing the rest.
    Result<std::int64_t> insert_page_with_outputs(const PageData& page, const std::optional<std::string>& crawl_session_id,
                                                  std::vector<AnalyzerOutput> outputs) const;
    // The same write handed to the store's writer thread, which commits queued pages in batches
    // (each page's row and outputs stand or fall together) and then calls `done` there with the
    // outcome. Waits only while the queue is full.
    void queue_page_with_outputs(PageData page, std::optional<std::string> crawl_session_id,
                                 std::vector<AnalyzerOutput> outputs, PageStoredCallback done = {}) const;
    // Returns once every page queued before the call is stored and reported.
    void flush() const;
    // Pages queued on this store (any handle) whose row or one of whose outputs was not stored;
    // after flush, every page queued before it is counted.
    std::size_t pages_not_stored() const;
    // Whether the open file was deleted, or moved away from the path it was opened at, since it
    // was opened: its writes then still succeed, into a file no one will find there. False when
    // SQLite cannot tell (an in-memory database).
    bool file_has_moved() const;
    // Refuses a vector holding a non-finite value; one row per (url, session).
    Result<std::int64_t> insert_page_vector(const PageVectorData& vector) const;
    Result<std::int64_t> insert_segment(std::string_view name, std::string_view rule,
                                        std::string_view crawl_session_id) const;

    // Updates and deletes succeed when no row matches.
    Result<void> update_crawl_metadata(std::string_view crawl_session_id, std::string_view end_time,
                                       std::int32_t total_pages) const;
    // The number of rows changed (0 or 1).
    Result<std::size_t> update_analyzer_output_data(std::int64_t id, std::string_view output_data) const;
    Result<void> set_job_session(std::string_view job_id, std::string_view crawl_session_id) const;
    // Removes the session's analyzer outputs, pages and session row together, or nothing. Its
    // segment rules, page vectors, snippet rows and jobs stay.
    Result<void> delete_crawl_session(std::string_view crawl_session_id) const;

    // Absent when no row matches.
    Result<std::optional<CrawlMetadata>> get_crawl_metadata(std::string_view crawl_session_id) const;
    Result<std::optional<PageData>> get_page_by_url_and_session(std::string_view url,
                                                                std::string_view crawl_session_id) const;

    // Newest start time first.
    Result<std::vector<CrawlMetadata>> get_all_crawl_sessions() const;
    // The session's pages stored with their analysis: what its total counts once the crawl has
    // ended, and what a crawl that never ended (its process was killed) did store.
    Result<std::int64_t> count_analysed_pages(std::string_view crawl_session_id) const;
    // Oldest fetch first; the records carry no session id.
    Result<std::vector<PageData>> get_pages_by_session(std::string_view crawl_session_id) const;
    // The row ids of the same pages in the same order (equal fetch times by row id), so a report
    // can read its pages one at a time with get_page instead of holding them all.
    Result<std::vector<std::int64_t>> get_page_ids_by_session(std::string_view crawl_session_id) const;
    // Absent when no row has the id.
    Result<std::optional<PageData>> get_page(std::int64_t page_id) const;
    // By analyzer name.
    Result<std::vector<AnalyzerOutput>> get_analyzer_outputs(std::int64_t page_id) const;
    // Every session's vectors; a row that cannot be read is skipped with a logged warning.
    Result<std::vector<PageVectorData>> get_all_page_vectors() const;
    // By row id. An issue list that does not read leaves the row with no issues and a warning
    // line on standard error.
    Result<std::vector<serp_analyzer::SerpAnalysisResult>> get_serp_results(std::string_view crawl_session_id) const;

private:
    struct Shared;
    explicit CrawlDatabase(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    Result<void> initialize_schema() const;
    static void take_over_checkpoints(Shared& shared, const std::string& path);

    std::shared_ptr<Shared> shared_;
};

}  // namespace sitelens::storage
