// Opening the crawl store, its schema with the in-place column migration, and every operation on
// its tables. Statement texts are kept exactly as other tools and older files expect them, down to
// line breaks and trailing spaces.
#include "sitelens/storage/crawl_database.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "sitelens/json/json_writer.h"
#include "sitelens/log/facade.h"
#include "sitelens/runtime/thread_pool.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/statement.h"
#include "sitelens/storage/transaction.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/time.h"

namespace sitelens::storage {

// The state behind a CrawlDatabase, held through a shared_ptr. Where two of its locks are needed
// together, checkpointing is taken before mutex; code that took them the other way round could
// deadlock with checkpoint_if_due(). Members go in the reverse of their declaration order, so
// moving one changes how the store shuts down.
struct CrawlDatabase::Shared {
    explicit Shared(Connection c) : connection(std::move(c)) {}
    std::mutex mutex;  // serialises every use of the connection, which has no mutex of its own
    Connection connection;
    // Copies the write-ahead log back into the file on a connection of its own, so that the
    // writer keeps committing meanwhile. Declared after the writer so it is closed first and the
    // writer's close still does the last checkpoint and removes the log.
    std::optional<Connection> checkpointer;
    // Held for a whole checkpoint. It is only ever tried, not waited for, so a thread that finds a
    // checkpoint running goes on with its work.
    std::mutex checkpointing;
    // Size of the log after the latest commit, stored by note_log_frames() and set back by
    // checkpoint_if_due(). Relaxed access is enough because the number only decides whether a
    // checkpoint is due and guards no other data.
    std::atomic<int> log_frames{0};
    // Queued pages whose row or one of whose outputs the writer could not store.
    std::atomic<std::size_t> pages_not_stored{0};

    // The log is copied back once it holds 2,048 pages (8 MB): often enough that closing the
    // store, which copies the rest on the caller's thread, stays short; rarely enough that the
    // file is synced only every few dozen stored pages.
    static constexpr int CHECKPOINT_FRAMES = 2048;
    // Pages waiting for the writer, text and outputs counted: enough for a few batches of a
    // crawl's page workers.
    static constexpr std::size_t QUEUE_BYTES = 16u << 20;

    // The bulk is copied beside the writer; the writer keeps committing meanwhile, so the rest is
    // copied with the writer held: only then is the whole log copied, which lets the writer's
    // next transaction start the log over instead of growing it.
    void checkpoint_if_due() {
        // Without a checkpointer the writer's connection does its own checkpoints, so there is
        // nothing to do here. Below the threshold a call costs one atomic read.
        if (!checkpointer || log_frames.load(std::memory_order_relaxed) < CHECKPOINT_FRAMES) return;
        std::unique_lock pass(checkpointing, std::try_to_lock);
        if (!pass.owns_lock()) return;
        (void)sqlite3_wal_checkpoint_v2(checkpointer->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // Frames committed during the first pass are still uncopied. If the log held 2,100 frames
        // when that pass began and the writer added 60 meanwhile, only those 60 are left for the
        // second pass, so the writer is held up briefly.
        std::lock_guard writer(mutex);
        (void)sqlite3_wal_checkpoint_v2(checkpointer->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // Set back while the writer is still locked out; done after the unlock, this zero could
        // overwrite the count of a newer commit.
        log_frames.store(0, std::memory_order_relaxed);
    }

    // After a committed batch: a due checkpoint runs on a thread of its own. Each syncs the log and
    // the file (tens of milliseconds on a real disk, twice per checkpoint); on the writer they made
    // it commit nothing meanwhile, so its queue filled and the page tasks waited.
    void request_checkpoint() {
        // The same test as in checkpoint_if_due(), made here so that a batch below the threshold
        // puts no job on the pool. If several jobs do pile up, the later ones find the counter set
        // back and return at once.
        if (!checkpointer || log_frames.load(std::memory_order_relaxed) < CHECKPOINT_FRAMES) return;
        (void)checkpoints.submit([this] { checkpoint_if_due(); });
    }

    // results must already hold one entry for each page of batch: entries are assigned by index
    // and none is added.
    void commit_batch(std::vector<QueuedPage>& batch, std::vector<PageStored>& results);

    // Started by the first page queued; it lives as long as the store.
    WriteQueue& writer() {
        // Two threads that queue the first page at the same moment must end up with one queue, so
        // the test and the creation share this lock.
        const std::lock_guard lock(writer_mutex);
        if (!queue) {
            queue = std::make_unique<WriteQueue>(
                [this](std::vector<QueuedPage>& batch, std::vector<PageStored>& results) { commit_batch(batch, results); },
                QUEUE_BYTES);
        }
        // The reference outlives the lock. That works because the queue is created once and not
        // replaced while the store exists.
        return *queue;
    }
    // Unlike writer(), this creates nothing and gives null as long as no page has been queued.
    WriteQueue* started_writer() {
        const std::lock_guard lock(writer_mutex);
        return queue.get();
    }

    // Guards the creation and reading of the queue pointer and nothing else; the connection has
    // its own lock.
    std::mutex writer_mutex;
    // One thread, started by the first checkpoint. Goes after the writer, whose last batch may still
    // ask for a checkpoint, and before either connection closes.
    runtime::ThreadPool checkpoints{1};
    // Last, so that it is the first to go: what is still queued is committed before either
    // connection closes.
    std::unique_ptr<WriteQueue> queue;
};

namespace {

constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::storage::db";

// ---- Schema ------------------------------------------------------------------------------------

constexpr std::string_view CREATE_CRAWL_METADATA = R"(CREATE TABLE IF NOT EXISTS crawl_metadata (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                crawl_session_id TEXT NOT NULL UNIQUE,
                start_url TEXT NOT NULL,
                start_time TEXT NOT NULL,
                end_time TEXT,
                total_pages INTEGER DEFAULT 0,
                app_version TEXT NOT NULL,
                crawl_config TEXT NOT NULL
            ))";

// The session id may be null, for a page that belongs to no session. Any other value must already
// stand in crawl_metadata, or the insert fails, because create() turns foreign keys on. Where
// ensure_columns() added the column to an older table, it is plain TEXT without that reference.
constexpr std::string_view CREATE_PAGES = R"(CREATE TABLE IF NOT EXISTS pages (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                url TEXT NOT NULL,
                html_content TEXT NOT NULL,
                request_headers TEXT NOT NULL,
                response_headers TEXT NOT NULL,
                status_code INTEGER NOT NULL,
                crawl_timestamp TEXT NOT NULL,
                crawl_config TEXT NOT NULL,
                app_version TEXT NOT NULL,
                crawl_session_id TEXT,
                redirected_to TEXT,
                outgoing_links TEXT,
                segment_name TEXT,
                FOREIGN KEY (crawl_session_id) REFERENCES crawl_metadata(crawl_session_id)
            ))";

// With foreign keys on, an output needs an existing page. That is why write_page() inserts the
// page row first and then puts the new id into each output.
constexpr std::string_view CREATE_ANALYZER_OUTPUTS = R"(CREATE TABLE IF NOT EXISTS analyzer_outputs (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                page_id INTEGER NOT NULL,
                analyzer_name TEXT NOT NULL,
                output_data TEXT NOT NULL,
                created_at TEXT NOT NULL,
                FOREIGN KEY (page_id) REFERENCES pages(id) ON DELETE CASCADE
            ))";

// A page's vector is unique per session, not across sessions, so a re-crawl keeps its own.
constexpr std::string_view CREATE_PAGE_VECTORS = R"(CREATE TABLE IF NOT EXISTS page_vectors (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                url TEXT NOT NULL,
                title TEXT NOT NULL,
                vector TEXT NOT NULL,
                word_count INTEGER NOT NULL,
                crawl_session_id TEXT,
                ngrams_2 TEXT NOT NULL,
                ngrams_3 TEXT NOT NULL,
                created_at TEXT NOT NULL,
                UNIQUE (url, crawl_session_id)
            ))";

// No foreign key ties crawl_session_id to crawl_metadata, so a segment can be stored before its
// session has a row.
constexpr std::string_view CREATE_SEGMENTS = R"(CREATE TABLE IF NOT EXISTS segments (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                name TEXT NOT NULL,
                rule TEXT NOT NULL,
                crawl_session_id TEXT,
                created_at TEXT NOT NULL
            ))";

// The two truncated columns hold booleans as integers, and issues holds a JSON array as text;
// read_serp_result() turns both back.
constexpr std::string_view CREATE_SERP_ANALYSIS = R"(CREATE TABLE IF NOT EXISTS serp_analysis (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                session_id TEXT NOT NULL,
                url TEXT NOT NULL,
                title TEXT,
                title_length INTEGER,
                title_pixel_width REAL,
                title_truncated INTEGER,
                meta_description TEXT,
                description_length INTEGER,
                description_pixel_width REAL,
                description_truncated INTEGER,
                og_title TEXT,
                og_description TEXT,
                twitter_title TEXT,
                twitter_description TEXT,
                issues TEXT,
                search_engine TEXT,
                timestamp TEXT NOT NULL
            ))";

// The CHECK makes SQLite refuse a state outside the three listed. session_id may be null and is
// filled in by set_job_session().
constexpr std::string_view CREATE_JOBS = R"(CREATE TABLE IF NOT EXISTS jobs (
                job_id TEXT PRIMARY KEY,
                start_url TEXT NOT NULL,
                state TEXT NOT NULL CHECK (state IN ('running','finished','failed')),
                session_id TEXT,
                error TEXT,
                started_at TEXT NOT NULL,
                heartbeat_at TEXT NOT NULL,
                finished_at TEXT
            ))";

// Two of the four belong to analyzer_outputs, so the list can only run once both tables exist.
constexpr std::string_view PAGES_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_pages_url ON pages(url)",
    "CREATE INDEX IF NOT EXISTS idx_pages_session ON pages(crawl_session_id)",
    "CREATE INDEX IF NOT EXISTS idx_analyzer_outputs_page_id ON analyzer_outputs(page_id)",
    "CREATE INDEX IF NOT EXISTS idx_analyzer_outputs_name ON analyzer_outputs(analyzer_name)",
};
constexpr std::string_view PAGE_VECTORS_INDEX = "CREATE INDEX IF NOT EXISTS idx_page_vectors_url ON page_vectors(url)";
constexpr std::string_view SEGMENTS_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_segments_crawl_session_id ON segments(crawl_session_id)";
constexpr std::string_view LAST_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_jobs_state ON jobs(state)",
    "CREATE INDEX IF NOT EXISTS idx_serp_session ON serp_analysis(session_id)",
    "CREATE INDEX IF NOT EXISTS idx_serp_url ON serp_analysis(url)",
};

// Columns that files written by earlier versions may lack.
constexpr ColumnSpec PAGES_COLUMNS[] = {
    {"crawl_session_id", "TEXT"},
    {"redirected_to", "TEXT"},
    {"outgoing_links", "TEXT"},
    {"segment_name", "TEXT"},
};
// SQLite refuses to add a NOT NULL column without a non-null default. Each such column therefore
// carries a DEFAULT here that the CREATE TABLE text does without.
constexpr ColumnSpec PAGE_VECTORS_COLUMNS[] = {
    {"title", "TEXT NOT NULL DEFAULT ''"},
    {"vector", "TEXT NOT NULL DEFAULT ''"},
    {"word_count", "INTEGER NOT NULL DEFAULT 0"},
    {"crawl_session_id", "TEXT"},
    {"ngrams_2", "TEXT NOT NULL DEFAULT ''"},
    {"ngrams_3", "TEXT NOT NULL DEFAULT ''"},
    {"created_at", "TEXT NOT NULL DEFAULT ''"},
};
constexpr ColumnSpec SEGMENTS_COLUMNS[] = {
    {"name", "TEXT NOT NULL DEFAULT ''"},
    {"rule", "TEXT NOT NULL DEFAULT ''"},
    {"crawl_session_id", "TEXT"},
    {"created_at", "TEXT NOT NULL DEFAULT ''"},
};
// The nullable columns need no default; in older rows they read as NULL.
constexpr ColumnSpec SERP_ANALYSIS_COLUMNS[] = {
    {"session_id", "TEXT NOT NULL DEFAULT ''"},
    {"url", "TEXT NOT NULL DEFAULT ''"},
    {"title", "TEXT"},
    {"title_length", "INTEGER"},
    {"title_pixel_width", "REAL"},
    {"title_truncated", "INTEGER"},
    {"meta_description", "TEXT"},
    {"description_length", "INTEGER"},
    {"description_pixel_width", "REAL"},
    {"description_truncated", "INTEGER"},
    {"og_title", "TEXT"},
    {"og_description", "TEXT"},
    {"twitter_title", "TEXT"},
    {"twitter_description", "TEXT"},
    {"issues", "TEXT"},
    {"search_engine", "TEXT"},
    {"timestamp", "TEXT NOT NULL DEFAULT ''"},
};

// ---- Operation texts ---------------------------------------------------------------------------

#define QM_NEXT_LINE "\n             "

constexpr std::string_view INSERT_CRAWL_METADATA =
    "INSERT INTO crawl_metadata (crawl_session_id, start_url, start_time, end_time, total_pages, app_version, "
    "crawl_config)" QM_NEXT_LINE "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// prepare_bound() binds by position, so a new column needs the same place in this list, in the
// VALUES and in the call in write_page(). A swap of two text columns would not raise an error.
constexpr std::string_view INSERT_PAGE =
    "INSERT INTO pages (url, html_content, request_headers, response_headers, status_code, crawl_timestamp, "
    "crawl_config, app_version, crawl_session_id, redirected_to, outgoing_links, segment_name)" QM_NEXT_LINE
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr std::string_view INSERT_ANALYZER_OUTPUT =
    "INSERT INTO analyzer_outputs (page_id, analyzer_name, output_data, created_at)" QM_NEXT_LINE
    "VALUES (?1, ?2, ?3, ?4)";
// Here the n-gram columns come before crawl_session_id, unlike in the table. The arguments in
// insert_page_vector() follow this text and not the table.
constexpr std::string_view INSERT_PAGE_VECTOR =
    "INSERT INTO page_vectors (url, title, vector, word_count, ngrams_2, ngrams_3, crawl_session_id, "
    "created_at)" QM_NEXT_LINE "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view INSERT_SEGMENT =
    "INSERT INTO segments (name, rule, crawl_session_id, created_at)" QM_NEXT_LINE "VALUES (?1, ?2, ?3, ?4)";

constexpr std::string_view UPDATE_CRAWL_METADATA =
    "UPDATE crawl_metadata SET end_time = ?1, total_pages = ?2 WHERE crawl_session_id = ?3";
constexpr std::string_view UPDATE_ANALYZER_OUTPUT_DATA = "UPDATE analyzer_outputs SET output_data = ?1 WHERE id = ?2";
// The numbers decide which argument goes where, not the place in the text: the job id is bound
// first although it stands last.
constexpr std::string_view SET_JOB_SESSION = "UPDATE jobs SET session_id = ?2, heartbeat_at = ?3 WHERE job_id = ?1";

// Outputs before pages before the session row: with foreign keys enforced, any other order fails.
constexpr std::string_view DELETE_SESSION[] = {
    "DELETE FROM analyzer_outputs WHERE page_id IN (SELECT id FROM pages WHERE crawl_session_id = ?1)",
    "DELETE FROM pages WHERE crawl_session_id = ?1",
    "DELETE FROM crawl_metadata WHERE crawl_session_id = ?1",
};

constexpr std::string_view SELECT_CRAWL_METADATA =
    "SELECT id, crawl_session_id, start_url, start_time, end_time, total_pages, app_version, "
    "crawl_config" QM_NEXT_LINE "FROM crawl_metadata WHERE crawl_session_id = ?1";
// Newest first. The times are compared as text, which gives the order in time as long as they are
// all written in the same UTC form.
constexpr std::string_view SELECT_ALL_CRAWL_SESSIONS =
    "SELECT id, crawl_session_id, start_url, start_time, end_time, total_pages, app_version, "
    "crawl_config" QM_NEXT_LINE "FROM crawl_metadata ORDER BY start_time DESC ";
// The three page selects share this column list, and read_page() reads it by position, so they
// have to change together. The session id is not among the columns. Nothing makes a URL unique
// within a session; if it was stored twice, the caller gets whichever row SQLite returns first.
constexpr std::string_view SELECT_PAGE_BY_URL_AND_SESSION =
    "SELECT id, url, html_content, request_headers, response_headers, status_code, crawl_timestamp, "
    "crawl_config, app_version, redirected_to, outgoing_links, segment_name" QM_NEXT_LINE
    "FROM pages WHERE url = ?1 AND crawl_session_id = ?2";
constexpr std::string_view SELECT_PAGES_BY_SESSION =
    "SELECT id, url, html_content, request_headers, response_headers, status_code, crawl_timestamp, "
    "crawl_config, app_version, redirected_to, outgoing_links, segment_name" QM_NEXT_LINE
    "FROM pages WHERE crawl_session_id = ?1 ORDER BY crawl_timestamp ";
// The id breaks ties between pages stamped at the same moment, so repeated calls give the same
// order.
constexpr std::string_view SELECT_PAGE_IDS_BY_SESSION =
    "SELECT id FROM pages WHERE crawl_session_id = ?1 ORDER BY crawl_timestamp, id";
constexpr std::string_view SELECT_PAGE_BY_ID =
    "SELECT id, url, html_content, request_headers, response_headers, status_code, crawl_timestamp, "
    "crawl_config, app_version, redirected_to, outgoing_links, segment_name" QM_NEXT_LINE "FROM pages WHERE id = ?1";
// A page the crawl analysed is stored with its "complete_analysis" output in the same transaction;
// blocked, external and site-audit rows have none.
constexpr std::string_view COUNT_ANALYSED_PAGES =
    "SELECT COUNT(*) FROM pages p WHERE p.crawl_session_id = ?1 AND EXISTS" QM_NEXT_LINE
    "(SELECT 1 FROM analyzer_outputs o WHERE o.page_id = p.id AND o.analyzer_name = 'complete_analysis')";
constexpr std::string_view SELECT_ANALYZER_OUTPUTS =
    "SELECT id, page_id, analyzer_name, output_data, created_at" QM_NEXT_LINE
    "FROM analyzer_outputs WHERE page_id = ?1 ORDER BY analyzer_name ";
// There is no WHERE: the vectors of all sessions come back together, each with its session id in
// column 7.
constexpr std::string_view SELECT_ALL_PAGE_VECTORS =
    "SELECT id, url, title, vector, word_count, ngrams_2, ngrams_3, crawl_session_id, created_at" QM_NEXT_LINE
    "FROM page_vectors ";
// The row id only serves the ordering, which is by insertion, and is not returned. Columns count
// from 0, so issues is 13 and timestamp 14.
constexpr std::string_view SELECT_SERP_RESULTS =
    "SELECT\n"
    "                url, title, title_length, title_pixel_width, title_truncated,\n"
    "                meta_description, description_length, description_pixel_width, description_truncated,\n"
    "                og_title, og_description, twitter_title, twitter_description, issues, timestamp"
    QM_NEXT_LINE "FROM serp_analysis WHERE session_id = ?1 ORDER BY id";

#undef QM_NEXT_LINE

// ---- Helpers -----------------------------------------------------------------------------------

std::string now_rfc3339() { return time::rfc3339_utc(std::chrono::system_clock::now()); }

// Stored texts that may carry URLs never keep their passwords.
std::string masked(std::string_view text) { return redact::mask_url_passwords(text); }

// The bind_one overloads let prepare_bound() pick the right bind call for each argument from its
// type at compile time. A new argument type needs an overload here.
Result<void> bind_one(Statement& statement, int index, std::string_view value) {
    return statement.bind_text(index, value);
}
// A std::string converts equally well to a string_view and to an optional string, so without this
// exact match the call would be ambiguous.
Result<void> bind_one(Statement& statement, int index, const std::string& value) {
    return statement.bind_text(index, value);
}
Result<void> bind_one(Statement& statement, int index, const std::optional<std::string>& value) {
    return statement.bind_optional_text(index, value);
}
// A text bound without a copy: the statement is run and finished before the text goes.
struct Borrowed {
    // Being a type of its own is what selects the borrowing overload. It is used for page bodies
    // and output texts, the bulk of what a page writes.
    std::string_view text;
};
Result<void> bind_one(Statement& statement, int index, Borrowed value) {
    return statement.bind_borrowed_text(index, value.text);
}
Result<void> bind_one(Statement& statement, int index, std::int32_t value) { return statement.bind_i32(index, value); }
Result<void> bind_one(Statement& statement, int index, std::int64_t value) { return statement.bind_i64(index, value); }

// Prepares the text and binds the arguments to ?1, ?2, ... in order.
template <class... Args>
Result<Statement> prepare_bound(Connection& connection, std::string_view sql, const Args&... args) {
    auto statement = connection.prepare(sql);
    if (!statement) return statement;
    // SQLite numbers parameters from 1, so the index is raised before each use.
    int index = 0;
    // Starts as success. The fold below works from left to right, and once one bind has failed the
    // later arguments only pass that error on, so the first failure is the one reported.
    Result<void> bound;
    ((bound = bound ? bind_one(*statement, ++index, args) : bound), ...);
    if (!bound) return tl::unexpected(bound.error());
    return statement;
}

// Takes the Result itself, so that the outcome of prepare_bound() can be passed straight in; a
// failed prepare comes out unchanged as the error.
Result<void> run(Result<Statement> statement) {
    if (!statement) return tl::unexpected(statement.error());
    return statement->run();
}

// Runs an insert and reads its row id while the caller still holds the connection.
Result<std::int64_t> run_insert(Connection& connection, Result<Statement> statement) {
    if (auto done = run(std::move(statement)); !done) return tl::unexpected(done.error());
    return connection.last_insert_rowid();
}

// Turns every row into a Record by calling read on it. No rows gives an empty vector. One row that
// read refuses fails the whole list, so a caller that wants to skip bad rows must have read return
// a success for them, as get_all_page_vectors() does.
template <class Record, class Reader>
Result<std::vector<Record>> read_all(Result<Statement> statement, Reader read) {
    if (!statement) return tl::unexpected(statement.error());
    std::vector<Record> records;
    for (;;) {
        // Three outcomes: an error, false when there are no more rows, or true with a row ready to
        // be read.
        const auto row = statement->step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) return records;
        auto record = read(*statement);
        if (!record) return tl::unexpected(record.error());
        records.push_back(std::move(*record));
    }
}

// The two layers keep failure and absence apart: an error sits in the Result, while a query
// without a match succeeds with an empty optional. Rows after the first are not looked at.
template <class Record, class Reader>
Result<std::optional<Record>> read_first(Result<Statement> statement, Reader read) {
    if (!statement) return tl::unexpected(statement.error());
    const auto row = statement->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return std::optional<Record>();
    auto record = read(*statement);
    if (!record) return tl::unexpected(record.error());
    return std::optional<Record>(std::move(*record));
}

// Reads the columns of one row into fields, keeping the first error.
class RowReader {
public:
    explicit RowReader(const Statement& row) : row_(row) {}

    // The column is read even after an earlier failure and take() then drops the value. Callers
    // can thus list their reads without a check between them.
    void text(int column, std::string& out) { take(row_.read_text(column), out); }
    void optional_text(int column, std::optional<std::string>& out) { take(row_.read_optional_text(column), out); }
    void i64(int column, std::int64_t& out) { take(row_.read_i64(column), out); }
    // For ids such as AnalyzerOutput::id, which are optional because a record has none before it
    // is stored.
    void i64(int column, std::optional<std::int64_t>& out) { take(row_.read_i64(column), out); }
    void i32(int column, std::int32_t& out) { take(row_.read_i32(column), out); }
    void f32(int column, float& out) { take(row_.read_f32(column), out); }
    void boolean(int column, bool& out) { take(row_.read_bool(column), out); }
    // A 64-bit integer held as an unsigned count; a negative value does not fit.
    void count(int column, std::uint64_t& out) {
        const auto value = row_.read_i64(column);
        // Without this check a stored -1 would turn into 18446744073709551615 when assigned to the
        // unsigned field.
        if (value && *value < 0) return fail_with(row_.out_of_range_error(column, *value));
        take(value, out);
    }
    void fail_with(Error error) {
        // Later failures are ignored, as they may only follow from the first.
        if (!error_) error_ = std::move(error);
    }
    bool ok() const { return !error_; }

    // Ends a reader: the record comes out only if no read has failed. The error is moved out, so
    // this is called once, after the last read.
    template <class Record>
    Result<Record> finish(Record record) {
        if (error_) return tl::unexpected(std::move(*error_));
        return record;
    }

private:
    // T and Out may differ, as when a signed column goes into an optional or an unsigned field. On
    // failure out is not touched and keeps the value it had.
    template <class T, class Out>
    void take(Result<T> value, Out& out) {
        if (error_) return;
        if (!value) {
            error_ = value.error();
            return;
        }
        out = std::move(*value);
    }

    // Borrowed: the reader is good for the current row only and must not outlive the statement.
    const Statement& row_;
    std::optional<Error> error_;
};

// The numbers are positions in the select, counted from 0. Both queries on crawl_metadata end
// here, so their column lists must stay the same.
Result<CrawlMetadata> read_crawl_metadata(const Statement& row) {
    CrawlMetadata record;
    RowReader read(row);
    read.i64(0, record.id);
    read.text(1, record.crawl_session_id);
    read.text(2, record.start_url);
    read.text(3, record.start_time);
    read.optional_text(4, record.end_time);
    read.i32(5, record.total_pages);
    read.text(6, record.app_version);
    read.text(7, record.crawl_config);
    return read.finish(std::move(record));
}

Result<PageData> read_page(const Statement& row) {
    PageData record;
    RowReader read(row);
    read.i64(0, record.id);
    read.text(1, record.url);
    read.text(2, record.html_content);
    read.text(3, record.request_headers);
    read.text(4, record.response_headers);
    read.i32(5, record.status_code);
    read.text(6, record.crawl_timestamp);
    read.text(7, record.crawl_config);
    read.text(8, record.app_version);
    read.optional_text(9, record.redirected_to);
    read.optional_text(10, record.outgoing_links);
    read.optional_text(11, record.segment_name);
    return read.finish(std::move(record));
}

Result<AnalyzerOutput> read_analyzer_output(const Statement& row) {
    AnalyzerOutput record;
    RowReader read(row);
    read.i64(0, record.id);
    read.i64(1, record.page_id);
    read.text(2, record.analyzer_name);
    read.text(3, record.output_data);
    read.text(4, record.created_at);
    return read.finish(std::move(record));
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is the news.
std::string without_exception_tag(const char* what) {
    const std::string_view text(what);
    if (!text.starts_with("[json.exception.")) return std::string(text);
    const auto end = text.find("] ");
    // The 2 skips the bracket and the space behind it. A text whose tag is not closed is given
    // back whole.
    return std::string(end == std::string_view::npos ? text : text.substr(end + 2));
}

// Turns the library's exception into an error value, so that malformed text in a row travels the
// same way as a failed column read.
Result<nlohmann::json> parse_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(without_exception_tag(e.what()));
    }
}

Result<std::vector<float>> parse_vector(std::string_view text) {
    auto value = parse_json(text);
    if (!value) return tl::unexpected(value.error());
    if (!value->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", value->type_name()));
    std::vector<float> vector;
    vector.reserve(value->size());
    for (const auto& item : *value) {
        // Integers pass too, so [1, 0.5] is read as 1.0 and 0.5. In the message vector.size() is
        // the index of the bad element, since each one before it has been added.
        if (!item.is_number())
            return fail(fmt::format("invalid type: {}, expected f32 at element {}", item.type_name(), vector.size()));
        vector.push_back(static_cast<float>(item.get<double>()));
    }
    return vector;
}

Result<PageVectorData::NgramCounts> parse_ngrams(std::string_view text) {
    auto value = parse_json(text);
    if (!value) return tl::unexpected(value.error());
    if (!value->is_object()) return fail(fmt::format("invalid type: {}, expected a map", value->type_name()));
    PageVectorData::NgramCounts counts;
    for (const auto& [phrase, count] : value->items()) {
        // The first test refuses -1 as well as 2.0. The limit is checked before the cast, which
        // would turn 4294967296 into 0.
        if (!count.is_number_unsigned() || count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return fail(fmt::format("invalid value: {}, expected u32 for `{}`", json::dump(count), phrase));
        counts[phrase] = static_cast<std::uint32_t>(count.get<std::uint64_t>());
    }
    return counts;
}

// Reads a JSON text column through `parse`; a text that does not parse is that column's
// conversion error.
template <class T, class Parse>
void read_json_column(RowReader& read, const Statement& row, int column, T& out, Parse parse) {
    std::string text;
    read.text(column, text);
    // After a failed read, of this column or an earlier one, text holds nothing from the row, so
    // there is nothing to parse.
    if (!read.ok()) return;
    auto value = parse(text);
    if (!value) return read.fail_with(row.conversion_error(column, value.error().message()));
    out = std::move(*value);
}

// Three of the columns hold JSON text, and one that does not parse fails the whole record.
// get_all_page_vectors() then leaves the row out.
Result<PageVectorData> read_page_vector(const Statement& row) {
    PageVectorData record;
    RowReader read(row);
    read.i64(0, record.id);
    read.text(1, record.url);
    read.text(2, record.title);
    read_json_column(read, row, 3, record.vector, parse_vector);
    read.count(4, record.word_count);
    read_json_column(read, row, 5, record.ngrams_2, parse_ngrams);
    read_json_column(read, row, 6, record.ngrams_3, parse_ngrams);
    read.text(7, record.crawl_session_id);
    read.text(8, record.created_at);
    return read.finish(std::move(record));
}

// All or nothing: the first element that cannot be turned into an issue gives up the whole list,
// which read_serp_result() then leaves empty.
Result<std::vector<serp_analyzer::SerpIssue>> parse_serp_issues(std::string_view text) {
    auto value = parse_json(text);
    if (!value) return tl::unexpected(value.error());
    if (!value->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", value->type_name()));
    std::vector<serp_analyzer::SerpIssue> issues;
    for (const auto& item : *value) {
        auto issue = serp_analyzer::serp_issue_from_json(item);
        if (!issue) return tl::unexpected(issue.error());
        issues.push_back(*issue);
    }
    return issues;
}

Result<serp_analyzer::SerpAnalysisResult> read_serp_result(const Statement& row) {
    serp_analyzer::SerpAnalysisResult record;
    RowReader read(row);
    std::string issues_text;
    // Read ahead of the other columns and parsed outside read_json_column(), which would make bad
    // JSON an error of the row. Here it costs only the issues, while a column that cannot be read
    // at all still fails the record.
    read.text(13, issues_text);
    if (read.ok()) {
        if (auto issues = parse_serp_issues(issues_text)) {
            record.issues = std::move(*issues);
        } else {
            // The row stays readable without its issues; the line tells whoever watches stderr.
            const std::string line = fmt::format(
                "Warning: failed to deserialize SERP issues JSON from database: {}. Raw value: {}\n",
                issues.error().message(), issues_text);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }
    read.text(0, record.url);
    read.optional_text(1, record.title);
    read.count(2, record.title_length);
    read.f32(3, record.title_pixel_width);
    read.boolean(4, record.title_truncated);
    read.optional_text(5, record.meta_description);
    read.count(6, record.description_length);
    read.f32(7, record.description_pixel_width);
    read.boolean(8, record.description_truncated);
    read.optional_text(9, record.og_title);
    read.optional_text(10, record.og_description);
    read.optional_text(11, record.twitter_title);
    read.optional_text(12, record.twitter_description);
    read.text(14, record.timestamp);
    return read.finish(std::move(record));
}

Result<std::string> vector_json_text(const PageVectorData& record) {
    std::string text = "[";
    for (std::size_t i = 0; i < record.vector.size(); ++i) {
        const float value = record.vector[i];
        // JSON has no way to write NaN or infinity. Such a vector is refused here, before
        // parse_vector() would have to read it back.
        if (!std::isfinite(value))
            return fail(fmt::format("the page vector of {} holds a non-finite value at index {}",
                                    masked(record.url), i));
        if (i > 0) text += ',';
        text += json::format_f32(value);
    }
    text += ']';
    return text;
}

std::string ngrams_json_text(const PageVectorData::NgramCounts& counts) {
    // Built as an object from the start, because an empty map must be written as {}: a null would
    // be refused by parse_ngrams().
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [phrase, count] : counts) object[phrase] = count;
    return json::dump(object);
}

// Files from before page vectors were keyed by session hold `url` unique on its own; a table can
// only lose that constraint by being rebuilt, and the rebuild runs as one transaction.
Result<bool> page_vectors_url_alone_unique(Connection& connection) {
    auto list = connection.prepare("PRAGMA index_list(page_vectors)");
    if (!list) return tl::unexpected(list.error());
    std::vector<std::string> unique_indexes;
    for (;;) {
        const auto row = list->step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) break;
        // In the rows of index_list, column 1 is the name, 2 the unique flag and 3 the origin.
        // Origin "u" marks an index that comes from a UNIQUE constraint; one made by CREATE UNIQUE
        // INDEX has "c" and could be dropped without a rebuild.
        const auto unique = list->read_i64(2);
        const auto origin = list->read_text(3);
        const auto name = list->read_text(1);
        if (!unique || !origin || !name) return tl::unexpected(Error("unreadable index list of page_vectors"));
        if (*unique != 0 && *origin == "u") unique_indexes.push_back(*name);
    }
    for (const auto& index : unique_indexes) {
        auto info = connection.prepare(fmt::format("PRAGMA index_info(\"{}\")", index));
        if (!info) return tl::unexpected(info.error());
        std::vector<std::string> columns;
        for (;;) {
            const auto row = info->step();
            if (!row) return tl::unexpected(row.error());
            if (!*row) break;
            // A column without a readable name still adds an entry, an empty one. The list keeps
            // its length, so an index on url and something else is not taken for url alone.
            auto column = info->read_optional_text(2);
            columns.push_back(column && *column ? **column : std::string());
        }
        // The present key gives two names, url and crawl_session_id, and does not match. A table
        // that has been rebuilt is therefore not rebuilt at the next opening.
        if (columns == std::vector<std::string>{"url"}) return true;
    }
    return false;
}

Result<void> key_page_vectors_by_session(Connection& connection) {
    const auto needed = page_vectors_url_alone_unique(connection);
    if (!needed) return tl::unexpected(needed.error());
    if (!*needed) return {};
    auto transaction = Transaction::begin(connection);
    if (!transaction) return tl::unexpected(transaction.error());
    // Named one by one because an older table, with columns added at its end, may hold them in
    // another order than the new one. Copying id too lets the rows keep their numbers.
    constexpr std::string_view COLUMNS =
        "id, url, title, vector, word_count, crawl_session_id, ngrams_2, ngrams_3, created_at";
    // The rename must come first: as long as the old table has the name, the IF NOT EXISTS in
    // CREATE_PAGE_VECTORS would do nothing and the old constraint would stay.
    const std::string steps[] = {
        "ALTER TABLE page_vectors RENAME TO page_vectors_keyed_by_url",
        std::string(CREATE_PAGE_VECTORS),
        fmt::format("INSERT INTO page_vectors ({0}) SELECT {0} FROM page_vectors_keyed_by_url", COLUMNS),
        "DROP TABLE page_vectors_keyed_by_url",
    };
    for (const auto& step : steps)
        if (auto done = connection.execute(step); !done) return done;
    // Only this makes the rebuild last; a step that fails returns without getting here.
    return transaction->commit();
}

Result<std::string> ask_for_write_ahead_log(Connection& connection) {
    // SQLite answers with a row naming the mode now in force, even when it has refused the change.
    // The statement succeeding thus proves nothing, and the caller has to compare the text.
    auto statement = connection.prepare("PRAGMA journal_mode=WAL");
    if (!statement) return tl::unexpected(statement.error());
    const auto row = statement->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return fail("Query returned no rows");
    return statement->read_text(0);
}

// Never fails: a file that cannot use the write-ahead log is used in the mode SQLite keeps.
void switch_to_write_ahead_log(Connection& connection) {
    const auto mode = ask_for_write_ahead_log(connection);
    if (!mode) {
        log::logf(log::Level::Warn, LOG_TARGET, "could not switch the crawl database to WAL: {}",
                  mode.error().message());
        return;
    }
    const std::string& text = *mode;
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case one: 'W' is 0x57 and
    // becomes 0x77, 'w'. So "WAL" and "wal" both match.
    const bool wal = text.size() == 3 && (text[0] | 0x20) == 'w' && (text[1] | 0x20) == 'a' && (text[2] | 0x20) == 'l';
    if (!wal) log::logf(log::Level::Warn, LOG_TARGET, "SQLite kept journal mode '{}' instead of WAL", text);
}

}  // namespace

// ---- Opening and schema ------------------------------------------------------------------------

namespace {

// SQLite calls this after each commit to the log on the writer's connection. count is the whole
// size of the log and not an increase, so it is stored and not added. A return value other than
// SQLITE_OK would be reported as an error of a statement whose commit has already happened.
int note_log_frames(void* frames, sqlite3*, const char*, int count) {
    static_cast<std::atomic<int>*>(frames)->store(count, std::memory_order_relaxed);
    return SQLITE_OK;
}

}  // namespace

// The writer's own checkpoints end once its log hook is set; without a second connection it
// keeps them, at the same threshold.
void CrawlDatabase::take_over_checkpoints(Shared& shared, const std::string& path) {
    auto checkpointer = Connection::open(path);
    // A connection sees the log only once it has read the file; until then it checkpoints nothing.
    const bool reads = checkpointer && checkpointer->execute("SELECT count(*) FROM sqlite_master");
    // Having no second connection is no failure of the store: checkpoint_if_due() and
    // request_checkpoint() then see no checkpointer and return.
    if (!reads) {
        (void)shared.connection.execute(fmt::format("PRAGMA wal_autocheckpoint={}", Shared::CHECKPOINT_FRAMES));
        return;
    }
    shared.checkpointer = std::move(*checkpointer);
    // SQLite keeps the bare address of log_frames. It stays valid because Shared lives on the heap
    // and, holding mutexes, cannot be moved.
    sqlite3_wal_hook(shared.connection.raw(), note_log_frames, &shared.log_frames);
}

// Opens the file, sets the connection up and brings the schema up to date, so a caller never gets
// a store with missing tables. The order of the settings matters; the steps below say where.
Result<CrawlDatabase> CrawlDatabase::create(const std::string& path) {
    auto connection = Connection::open(path);
    if (!connection) return tl::unexpected(connection.error());
    if (auto set = connection->set_busy_timeout(std::chrono::seconds(5)); !set) return tl::unexpected(set.error());
    // This SQLite build leaves foreign keys off unless each connection asks for them.
    if (auto on = connection->execute("PRAGMA foreign_keys=ON"); !on) return tl::unexpected(on.error());
    // A page's row holds 100-200 KB of text: in 4 KiB pages that is dozens of overflow pages, each
    // written once to the log and once back, one system call apiece. Only a new file takes it.
    (void)connection->execute("PRAGMA page_size=16384");
    // Has to follow the page size, which SQLite does not change once a database is in WAL mode.
    switch_to_write_ahead_log(*connection);
    // In WAL mode this syncs at checkpoints and not at every commit. A power loss may take the
    // latest commits, but the file stays consistent.
    if (auto sync = connection->execute("PRAGMA synchronous=NORMAL"); !sync) return tl::unexpected(sync.error());
    auto shared = std::make_shared<Shared>(std::move(*connection));
    take_over_checkpoints(*shared, path);
    CrawlDatabase database(std::move(shared));
    if (auto schema = database.initialize_schema(); !schema) return tl::unexpected(schema.error());
    return database;
}

// Adds what is missing and does not alter a column that is there, so a current table is left as it
// is. The table name and the declarations go into the SQL text unquoted, so they must be fixed
// texts from this file and not input.
Result<void> CrawlDatabase::ensure_columns(Connection& connection, std::string_view table,
                                           std::span<const ColumnSpec> columns) {
    auto info = connection.prepare(fmt::format("PRAGMA table_info({})", table));
    if (!info) return tl::unexpected(info.error());
    std::set<std::string, std::less<>> existing;
    for (;;) {
        const auto row = info->step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) break;
        // Column 1 of table_info is the column's name.
        auto name = info->read_text(1);
        if (!name) return tl::unexpected(name.error());
        existing.insert(std::move(*name));
    }
    for (const auto& column : columns) {
        if (existing.contains(column.name)) continue;
        const auto alter = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, column.declaration);
        if (auto added = connection.execute(alter); !added) return added;
    }
    return {};
}

// Runs at each opening; on a current file every step finds its work done. No transaction spans the
// steps, so a failure leaves the earlier ones in place and the next opening goes on from there.
// The lock is held throughout, and the helpers take the connection directly because they must not
// lock again.
Result<void> CrawlDatabase::initialize_schema() const {
    std::lock_guard lock(shared_->mutex);
    Connection& c = shared_->connection;
    const auto run_all = [&c](std::span<const std::string_view> texts) -> Result<void> {
        for (const auto text : texts)
            if (auto done = c.execute(text); !done) return done;
        return {};
    };
    Result<void> step;
    // Each table's migration runs before its indexes, which may name a migrated column.
    if (!(step = c.execute(CREATE_CRAWL_METADATA))) return step;
    if (!(step = c.execute(CREATE_PAGES))) return step;
    if (!(step = ensure_columns(c, "pages", PAGES_COLUMNS))) return step;
    if (!(step = c.execute(CREATE_ANALYZER_OUTPUTS))) return step;
    if (!(step = run_all(PAGES_INDEXES))) return step;
    if (!(step = c.execute(CREATE_PAGE_VECTORS))) return step;
    if (!(step = ensure_columns(c, "page_vectors", PAGE_VECTORS_COLUMNS))) return step;
    // Its place is fixed from both sides: the copy names columns that ensure_columns() may just
    // have added, and dropping the old table takes idx_page_vectors_url with it, which the next
    // step creates again.
    if (!(step = key_page_vectors_by_session(c))) return step;
    if (!(step = c.execute(PAGE_VECTORS_INDEX))) return step;
    if (!(step = c.execute(CREATE_SEGMENTS))) return step;
    if (!(step = ensure_columns(c, "segments", SEGMENTS_COLUMNS))) return step;
    if (!(step = c.execute(SEGMENTS_INDEX))) return step;
    if (!(step = c.execute(CREATE_SERP_ANALYSIS))) return step;
    if (!(step = ensure_columns(c, "serp_analysis", SERP_ANALYSIS_COLUMNS))) return step;
    if (!(step = c.execute(CREATE_JOBS))) return step;
    return run_all(LAST_INDEXES);
}

// ---- Writes ------------------------------------------------------------------------------------

Result<std::int64_t> CrawlDatabase::insert_crawl_metadata(const CrawlMetadata& m) const {
    std::lock_guard lock(shared_->mutex);
    Connection& c = shared_->connection;
    // The masked texts are temporaries. They last until the end of this full expression, so they
    // are still there while the statement runs.
    return run_insert(c, prepare_bound(c, INSERT_CRAWL_METADATA, m.crawl_session_id, masked(m.start_url),
                                       m.start_time, m.end_time, m.total_pages, m.app_version,
                                       masked(m.crawl_config)));
}

Result<std::int64_t> CrawlDatabase::insert_page(const PageData& p,
                                                const std::optional<std::string>& crawl_session_id) const {
    // An empty output list takes the same path, so the row is masked and a due checkpoint is done
    // here as well.
    return insert_page_with_outputs(p, crawl_session_id, {});
}

namespace {

// The body is the page as fetched and is stored untouched; every other URL-bearing text is masked
// by the thread handing the page over, so the one holding the connection does not do it. A text
// without user information is left as it is, not copied.
void mask_row(PageData& row) {
    for (std::string* text : {&row.url, &row.request_headers, &row.response_headers, &row.crawl_config}) {
        redact::mask_url_passwords_in_place(*text);
    }
    for (std::optional<std::string>* text : {&row.redirected_to, &row.outgoing_links}) {
        if (*text) redact::mask_url_passwords_in_place(**text);
    }
}

// The masked row without the body, which is left where it is.
PageData masked_row(const PageData& p) {
    // Copied field by field, so a field added to PageData must be added here too. Otherwise pages
    // stored directly would lose it, while queued pages, which are moved whole, would keep it.
    // Only the body and the id are left out on purpose.
    PageData row;
    row.url = p.url;
    row.request_headers = p.request_headers;
    row.response_headers = p.response_headers;
    row.status_code = p.status_code;
    row.crawl_timestamp = p.crawl_timestamp;
    row.crawl_config = p.crawl_config;
    row.app_version = p.app_version;
    row.redirected_to = p.redirected_to;
    row.outgoing_links = p.outgoing_links;
    row.segment_name = p.segment_name;
    mask_row(row);
    return row;
}

void mask_outputs(std::vector<AnalyzerOutput>& outputs) {
    for (auto& output : outputs) {
        if (!output.urls_masked) redact::mask_url_passwords_in_place(output.output_data);
    }
}

// The page row, then its outputs with their page ids set, inside the caller's transaction. A
// failed output insert undoes only itself; the page row stays.
Result<std::int64_t> write_page(Connection& c, const PageData& p, std::string_view html_content,
                                const std::optional<std::string>& crawl_session_id,
                                std::vector<AnalyzerOutput>& outputs, std::optional<Error>* output_error) {
    // The body comes as a separate argument because a row from masked_row() has none; the caller's
    // own page still holds it. The other arguments follow the column order of INSERT_PAGE.
    auto id = run_insert(c, prepare_bound(c, INSERT_PAGE, p.url, Borrowed{html_content}, p.request_headers,
                                          p.response_headers, p.status_code, p.crawl_timestamp, p.crawl_config,
                                          p.app_version, crawl_session_id, p.redirected_to, p.outgoing_links,
                                          p.segment_name));
    if (!id) return id;
    for (auto& output : outputs) {
        // Whatever page id the output came with is replaced, as the real one exists only from here
        // on.
        output.page_id = *id;
        auto stored = run_insert(c, prepare_bound(c, INSERT_ANALYZER_OUTPUT, output.page_id, output.analyzer_name,
                                                  Borrowed{output.output_data}, output.created_at));
        // The loop goes on after a failure, so the remaining outputs are still tried, and only the
        // first error is kept. A null output_error means that the caller does not ask for it.
        if (!stored && output_error && !*output_error) *output_error = stored.error();
    }
    return id;
}

}  // namespace

Result<std::int64_t> CrawlDatabase::insert_page_with_outputs(const PageData& page,
                                                             const std::optional<std::string>& crawl_session_id,
                                                             std::vector<AnalyzerOutput> outputs) const {
    const PageData p = masked_row(page);
    mask_outputs(outputs);
    // The lambda bounds the lock. checkpoint_if_due() below locks the same mutex, which is not
    // recursive, so calling it from inside would deadlock.
    const auto page_id = [&]() -> Result<std::int64_t> {
        std::lock_guard lock(shared_->mutex);
        Connection& c = shared_->connection;
        // Declared after the lock, so on every return the transaction goes first, while the
        // connection is still held.
        auto transaction = Transaction::begin(c);
        if (!transaction) return tl::unexpected(transaction.error());
        auto id = write_page(c, p, page.html_content, crawl_session_id, outputs, nullptr);
        if (!id) return id;
        if (auto committed = transaction->commit(); !committed) return tl::unexpected(committed.error());
        return id;
    }();
    // Pages are what fills the log: their writer copies it back, outside the writer's lock.
    if (page_id) shared_->checkpoint_if_due();
    return page_id;
}

// The caller gets no result here: what became of the page is told through done and added to
// pages_not_stored(). Masking happens before the page is queued, on the calling thread.
void CrawlDatabase::queue_page_with_outputs(PageData page, std::optional<std::string> crawl_session_id,
                                            std::vector<AnalyzerOutput> outputs, PageStoredCallback done) const {
    mask_row(page);
    mask_outputs(outputs);
    // Counted whatever the caller does with the outcome, so a crawl can say at its end how many of
    // its pages a full disk or a failing write kept out.
    auto counted = [shared = shared_.get(), done = std::move(done)](const PageStored& stored) {
        // A page whose row went in but which lost an output counts as well. It counts once,
        // however many of its outputs failed.
        if (!stored.page_id || stored.output_error) shared->pages_not_stored.fetch_add(1, std::memory_order_relaxed);
        if (done) done(stored);
    };
    // The last field is the page's size and is filled in below. It is measured on queued, because
    // page and outputs have been moved from by then.
    QueuedPage queued{std::move(page), std::move(crawl_session_id), std::move(outputs), std::move(counted), 0};
    const PageData& held = queued.row;
    // Counts the texts that can grow large and leaves the short fields out. A body of 150,000
    // bytes with two outputs of 20,000 comes to at least 190,000, so at most 88 such pages fit
    // into the 16,777,216 bytes of QUEUE_BYTES.
    std::size_t bytes = held.url.size() + held.html_content.size() + held.request_headers.size() +
                        held.response_headers.size() + held.crawl_config.size() +
                        (held.outgoing_links ? held.outgoing_links->size() : 0);
    for (const auto& output : queued.outputs) bytes += output.output_data.size();
    queued.bytes = bytes;
    shared_->writer().push(std::move(queued));
}

void CrawlDatabase::flush() const {
    // If no page was ever queued there is no queue to empty, and asking for one here must not
    // start it.
    if (auto* writer = shared_->started_writer()) writer->flush();
}

// Covers queued pages only; insert_page_with_outputs() reports a failed row through its own
// result.
std::size_t CrawlDatabase::pages_not_stored() const { return shared_->pages_not_stored.load(std::memory_order_relaxed); }

// True when the database file was renamed, moved or deleted after it was opened. If SQLite's file
// layer cannot answer, the file counts as not moved.
bool CrawlDatabase::file_has_moved() const {
    std::lock_guard lock(shared_->mutex);
    int moved = 0;
    if (sqlite3_file_control(shared_->connection.raw(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
    return moved != 0;
}

// Many pages to a transaction. An error that ends the transaction itself (SQLite rolls back on
// some, as on a full disk) takes the pages written in it so far along, and they report it.
void CrawlDatabase::Shared::commit_batch(std::vector<QueuedPage>& batch, std::vector<PageStored>& results) {
    {
        std::lock_guard lock(mutex);
        Connection& c = connection;
        // Holds a value exactly while a transaction is open. When one ends early it is emptied,
        // and the next page begins another.
        std::optional<Transaction> transaction;
        std::size_t first = 0;  // the first page of the open transaction
        // Turns the pages from first up to, but not including, end from stored into failed. A page
        // that already has an error keeps its own.
        const auto fail_since = [&](std::size_t end, const Error& error) {
            for (std::size_t i = first; i < end; ++i) {
                if (results[i].page_id) results[i].page_id = tl::unexpected(error);
            }
        };
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!transaction) {
                auto begun = Transaction::begin(c);
                if (!begun) {
                    // Only this page is given up; the next one tries to begin a transaction again.
                    results[i].page_id = tl::unexpected(begun.error());
                    continue;
                }
                transaction.emplace(std::move(*begun));
                first = i;
            }
            QueuedPage& page = batch[i];
            results[i].page_id = write_page(c, page.row, page.row.html_content, page.crawl_session_id, page.outputs,
                                            &results[i].output_error);
            // Autocommit is on only outside a transaction. If it is on here, SQLite has rolled the
            // transaction back by itself, and the rows written since first are gone although their
            // inserts had succeeded.
            if (sqlite3_get_autocommit(c.raw()) != 0) {
                const PageStored& stored = results[i];
                // The most telling error wins: that of the page row, then that of an output, then
                // a general text when neither insert reported one.
                const Error ended = !stored.page_id       ? stored.page_id.error()
                                    : stored.output_error ? *stored.output_error
                                                          : Error("the transaction ended early");
                // The end is i + 1 because this page may hold a row id that was rolled back too.
                // If the transaction began at page 0 and an output of page 3 meets a full disk,
                // pages 0 to 3 report the error, and page 4 begins a new transaction with first at
                // 4.
                fail_since(i + 1, ended);
                transaction.reset();
            }
        }
        if (transaction) {
            // A failed commit loses the pages from first to the end of the batch. Pages before
            // first need nothing more: they were marked when their transaction ended.
            if (auto committed = transaction->commit(); !committed) fail_since(batch.size(), committed.error());
        }
    }
    // Placed after the lock's scope, as the checkpoint thread needs the same mutex for its second
    // pass.
    request_checkpoint();
}

Result<std::int64_t> CrawlDatabase::insert_analyzer_output(const AnalyzerOutput& o) const {
    // For a text that is masked already this stays empty and data refers to the record itself, so
    // a large output is not copied. Both are settled before the lock is taken.
    const std::string masked_data = o.urls_masked ? std::string() : masked(o.output_data);
    const std::string& data = o.urls_masked ? o.output_data : masked_data;
    std::lock_guard lock(shared_->mutex);
    Connection& c = shared_->connection;
    return run_insert(c, prepare_bound(c, INSERT_ANALYZER_OUTPUT, o.page_id, o.analyzer_name, data, o.created_at));
}

// A plain insert: a second vector for the same URL in the same session breaks the table's UNIQUE
// rule and comes back as an error, without replacing the first.
Result<std::int64_t> CrawlDatabase::insert_page_vector(const PageVectorData& v) const {
    std::lock_guard lock(shared_->mutex);
    const auto vector = vector_json_text(v);
    if (!vector) return tl::unexpected(vector.error());
    const std::string ngrams_2 = ngrams_json_text(v.ngrams_2);
    const std::string ngrams_3 = ngrams_json_text(v.ngrams_3);
    // SQLite's integers are signed. A larger count would be stored as a negative number, which
    // RowReader::count() refuses when reading.
    if (v.word_count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(fmt::format("word count {} does not fit a 64-bit signed integer", v.word_count));
    Connection& c = shared_->connection;
    return run_insert(c, prepare_bound(c, INSERT_PAGE_VECTOR, masked(v.url), v.title, *vector,
                                       static_cast<std::int64_t>(v.word_count), ngrams_2, ngrams_3,
                                       v.crawl_session_id, v.created_at));
}

// The creation time is taken here and not from the caller. No rule keeps names unique, so storing
// the same segment twice gives two rows.
Result<std::int64_t> CrawlDatabase::insert_segment(std::string_view name, std::string_view rule,
                                                   std::string_view crawl_session_id) const {
    std::lock_guard lock(shared_->mutex);
    const std::string created_at = now_rfc3339();
    Connection& c = shared_->connection;
    return run_insert(c, prepare_bound(c, INSERT_SEGMENT, name, rule, crawl_session_id, created_at));
}

// An unknown session id changes no row and still counts as success, because the number of changed
// rows is not looked at.
Result<void> CrawlDatabase::update_crawl_metadata(std::string_view crawl_session_id, std::string_view end_time,
                                                  std::int32_t total_pages) const {
    std::lock_guard lock(shared_->mutex);
    return run(prepare_bound(shared_->connection, UPDATE_CRAWL_METADATA, end_time, total_pages, crawl_session_id));
}

Result<std::size_t> CrawlDatabase::update_analyzer_output_data(std::int64_t id, std::string_view output_data) const {
    std::lock_guard lock(shared_->mutex);
    Connection& c = shared_->connection;
    if (auto done = run(prepare_bound(c, UPDATE_ANALYZER_OUTPUT_DATA, masked(output_data), id)); !done)
        return tl::unexpected(done.error());
    // Gives 0 when no output has this id, otherwise 1, as ids are unique. It is read under the
    // same lock, since changes() speaks of the connection's latest statement.
    return static_cast<std::size_t>(c.changes());
}

// Also renews the job's heartbeat. A job id that is not in the table is no error; nothing is
// changed then.
Result<void> CrawlDatabase::set_job_session(std::string_view job_id, std::string_view crawl_session_id) const {
    std::lock_guard lock(shared_->mutex);
    const std::string heartbeat_at = now_rfc3339();
    return run(prepare_bound(shared_->connection, SET_JOB_SESSION, job_id, crawl_session_id, heartbeat_at));
}

// Removes the outputs, the pages and the metadata row. Rows of page_vectors, segments,
// serp_analysis and jobs that carry the same session id are not touched.
Result<void> CrawlDatabase::delete_crawl_session(std::string_view crawl_session_id) const {
    std::lock_guard lock(shared_->mutex);
    Connection& c = shared_->connection;
    // All three or none: a failure half-way would leave a session without its pages.
    auto transaction = Transaction::begin(c);
    if (!transaction) return tl::unexpected(transaction.error());
    // Each of the three texts takes the session id as its ?1, so one loop serves them all. A
    // return from here skips the commit.
    for (const auto sql : DELETE_SESSION)
        if (auto done = run(prepare_bound(c, sql, crawl_session_id)); !done) return done;
    return transaction->commit();
}

// ---- Reads -------------------------------------------------------------------------------------

Result<std::optional<CrawlMetadata>> CrawlDatabase::get_crawl_metadata(std::string_view crawl_session_id) const {
    std::lock_guard lock(shared_->mutex);
    return read_first<CrawlMetadata>(prepare_bound(shared_->connection, SELECT_CRAWL_METADATA, crawl_session_id),
                                     read_crawl_metadata);
}

Result<std::optional<PageData>> CrawlDatabase::get_page_by_url_and_session(std::string_view url,
                                                                           std::string_view crawl_session_id) const {
    std::lock_guard lock(shared_->mutex);
    // Stored URLs are masked, so the one asked for is looked up in the same form.
    return read_first<PageData>(
        prepare_bound(shared_->connection, SELECT_PAGE_BY_URL_AND_SESSION, masked(url), crawl_session_id), read_page);
}

Result<std::vector<CrawlMetadata>> CrawlDatabase::get_all_crawl_sessions() const {
    std::lock_guard lock(shared_->mutex);
    return read_all<CrawlMetadata>(prepare_bound(shared_->connection, SELECT_ALL_CRAWL_SESSIONS), read_crawl_metadata);
}

Result<std::int64_t> CrawlDatabase::count_analysed_pages(std::string_view crawl_session_id) const {
    std::lock_guard lock(shared_->mutex);
    auto count = read_first<std::int64_t>(prepare_bound(shared_->connection, COUNT_ANALYSED_PAGES, crawl_session_id),
                                          [](const Statement& row) { return row.read_i64(0); });
    if (!count) return tl::unexpected(count.error());
    // COUNT(*) always yields a row, so the fallback only unwraps the optional. An unknown session
    // gives 0 as well.
    return count->value_or(0);
}

// Loads every page of the session with its full HTML into memory. Pages still waiting in the write
// queue are not among them.
Result<std::vector<PageData>> CrawlDatabase::get_pages_by_session(std::string_view crawl_session_id) const {
    std::lock_guard lock(shared_->mutex);
    return read_all<PageData>(prepare_bound(shared_->connection, SELECT_PAGES_BY_SESSION, crawl_session_id),
                              read_page);
}

// Gives the ids without the bodies, so a caller can walk a large session by fetching one page at a
// time with get_page().
Result<std::vector<std::int64_t>> CrawlDatabase::get_page_ids_by_session(std::string_view crawl_session_id) const {
    std::lock_guard lock(shared_->mutex);
    return read_all<std::int64_t>(prepare_bound(shared_->connection, SELECT_PAGE_IDS_BY_SESSION, crawl_session_id),
                                  [](const Statement& row) { return row.read_i64(0); });
}

// An id that does not exist gives an empty optional and not an error.
Result<std::optional<PageData>> CrawlDatabase::get_page(std::int64_t page_id) const {
    std::lock_guard lock(shared_->mutex);
    return read_first<PageData>(prepare_bound(shared_->connection, SELECT_PAGE_BY_ID, page_id), read_page);
}

// Ordered by analyzer name. A page without outputs and a page that does not exist both give an
// empty list.
Result<std::vector<AnalyzerOutput>> CrawlDatabase::get_analyzer_outputs(std::int64_t page_id) const {
    std::lock_guard lock(shared_->mutex);
    return read_all<AnalyzerOutput>(prepare_bound(shared_->connection, SELECT_ANALYZER_OUTPUTS, page_id),
                                    read_analyzer_output);
}

Result<std::vector<PageVectorData>> CrawlDatabase::get_all_page_vectors() const {
    std::lock_guard lock(shared_->mutex);
    // One unreadable row must not hide every other vector from the semantic features.
    const auto read_or_skip = [](const Statement& row) -> Result<std::optional<PageVectorData>> {
        auto record = read_page_vector(row);
        if (record) return std::optional<PageVectorData>(std::move(*record));
        // Read again on its own, because the failed record has been dropped. The id itself may be
        // what could not be read, and then the log line shows a question mark.
        const auto id = row.read_i64(0);
        log::logf(log::Level::Warn, LOG_TARGET, "skipped unreadable page vector row {}: {}",
                  id ? std::to_string(*id) : std::string("?"), record.error().message());
        // An empty optional is a success to read_all(), so it goes on to the next row.
        return std::optional<PageVectorData>();
    };
    auto rows = read_all<std::optional<PageVectorData>>(prepare_bound(shared_->connection, SELECT_ALL_PAGE_VECTORS),
                                                        read_or_skip);
    // Only the content of a row is forgiven. An error in preparing or stepping the query still
    // fails the whole call.
    if (!rows) return tl::unexpected(rows.error());
    std::vector<PageVectorData> vectors;
    vectors.reserve(rows->size());
    // Leaves the skipped rows out: three rows with an unreadable second one give two vectors, in
    // their old order.
    for (auto& row : *rows)
        if (row) vectors.push_back(std::move(*row));
    return vectors;
}

Result<std::vector<serp_analyzer::SerpAnalysisResult>> CrawlDatabase::get_serp_results(
    std::string_view crawl_session_id) const {
    // Held until all rows are read, so writers wait meanwhile. Unlike page vectors, a row with an
    // unreadable column fails the whole list; only bad issues text is passed over.
    std::lock_guard lock(shared_->mutex);
    return read_all<serp_analyzer::SerpAnalysisResult>(
        prepare_bound(shared_->connection, SELECT_SERP_RESULTS, crawl_session_id), read_serp_result);
}

}  // namespace sitelens::storage
