#include "sitelens/storage/crawl_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/log/log.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/statement.h"
#include "temp_folder.h"

namespace sitelens::storage {
namespace {

using serp_analyzer::SerpIssue;
using testing::TempFolder;

// ---- Helpers -----------------------------------------------------------------------------------

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

CrawlDatabase open_store(const std::string& path) {
    auto db = CrawlDatabase::create(path);
    EXPECT_TRUE(db) << db.error().message();
    return std::move(*db);
}

// A second, plain connection on the file, for setting up rows the library never writes and for
// looking at what it stored.
Connection raw_connection(const std::string& path) {
    auto connection = Connection::open(path);
    EXPECT_TRUE(connection) << connection.error().message();
    EXPECT_TRUE(connection->set_busy_timeout(std::chrono::seconds(5)));
    return std::move(*connection);
}

void exec_script(Connection& connection, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(connection.raw(), sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "");
    sqlite3_free(message);
}

// Every row of a query, each column as text ("NULL" for NULL), joined by "|".
std::vector<std::string> query_rows(Connection& connection, const std::string& sql) {
    std::vector<std::string> rows;
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement) << sql << ": " << statement.error().message();
    if (!statement) return rows;
    const int columns = sqlite3_column_count(sqlite3_next_stmt(connection.raw(), nullptr));
    while (true) {
        const auto more = statement->step();
        EXPECT_TRUE(more) << more.error().message();
        if (!more || !*more) break;
        std::string row;
        for (int i = 0; i < columns; ++i) {
            if (i > 0) row += '|';
            auto text = statement->read_optional_text(i);
            if (text) {
                row += text->value_or("NULL");
            } else if (auto number = statement->read_i64(i)) {
                row += std::to_string(*number);
            } else {
                row += "?";
            }
        }
        rows.push_back(row);
    }
    return rows;
}

std::string query_one(Connection& connection, const std::string& sql) {
    const auto rows = query_rows(connection, sql);
    return rows.empty() ? std::string("<no row>") : rows.front();
}

PageData sample_page(std::string url, std::string html = "<html></html>") {
    return PageData::create(std::move(url), std::move(html), {}, {{"content-type", "text/html"}}, 200, "{}",
                            "26.11.9", std::nullopt, std::nullopt, std::nullopt);
}

std::int64_t store_session(const CrawlDatabase& db, const std::string& id, const std::string& start_time = "") {
    auto metadata = CrawlMetadata::create(id, "https://example.com/", "26.11.9", R"({"max_pages":10})");
    if (!start_time.empty()) metadata.start_time = start_time;
    const auto row = db.insert_crawl_metadata(metadata);
    EXPECT_TRUE(row) << row.error().message();
    return row ? *row : -1;
}

std::int64_t store_page(const CrawlDatabase& db, const PageData& page, const std::optional<std::string>& session) {
    const auto row = db.insert_page(page, session);
    EXPECT_TRUE(row) << row.error().message();
    return row ? *row : -1;
}

// Captures the facade's records in a file for the length of a test.
class LogCapture {
public:
    explicit LogCapture(const TempFolder& dir) : path_(dir.file("capture.log")) {
        EXPECT_TRUE(log::set_log_file(path_));
    }
    ~LogCapture() { (void)log::set_log_file(std::nullopt); }
    std::string text() const { return read_text_file(path_); }

private:
    std::string path_;
};

// ---- Schema ------------------------------------------------------------------------------------

// The CREATE TABLE text as SQLite keeps it: one declaration per line, 16 spaces in, ")" 12 in.
std::string table_text(const std::string& name, const std::vector<std::string>& declarations) {
    std::string sql = "CREATE TABLE " + name + " (";
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        if (i > 0) sql += ',';
        sql += "\n" + std::string(16, ' ') + declarations[i];
    }
    return sql + "\n" + std::string(12, ' ') + ")";
}

// (type, name, table, sql) of every schema object, as a fresh file must hold them.
std::vector<std::string> expected_schema() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"analyzer_outputs",
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "page_id INTEGER NOT NULL", "analyzer_name TEXT NOT NULL",
          "output_data TEXT NOT NULL", "created_at TEXT NOT NULL",
          "FOREIGN KEY (page_id) REFERENCES pages(id) ON DELETE CASCADE"}},
        {"crawl_metadata",
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "crawl_session_id TEXT NOT NULL UNIQUE", "start_url TEXT NOT NULL",
          "start_time TEXT NOT NULL", "end_time TEXT", "total_pages INTEGER DEFAULT 0", "app_version TEXT NOT NULL",
          "crawl_config TEXT NOT NULL"}},
        {"jobs",
         {"job_id TEXT PRIMARY KEY", "start_url TEXT NOT NULL",
          "state TEXT NOT NULL CHECK (state IN ('running','finished','failed'))", "session_id TEXT", "error TEXT",
          "started_at TEXT NOT NULL", "heartbeat_at TEXT NOT NULL", "finished_at TEXT"}},
        // Unique per (url, session), so that a re-crawl stores its own vectors.
        {"page_vectors",
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "url TEXT NOT NULL", "title TEXT NOT NULL", "vector TEXT NOT NULL",
          "word_count INTEGER NOT NULL", "crawl_session_id TEXT", "ngrams_2 TEXT NOT NULL", "ngrams_3 TEXT NOT NULL",
          "created_at TEXT NOT NULL", "UNIQUE (url, crawl_session_id)"}},
        {"pages",
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "url TEXT NOT NULL", "html_content TEXT NOT NULL",
          "request_headers TEXT NOT NULL", "response_headers TEXT NOT NULL", "status_code INTEGER NOT NULL",
          "crawl_timestamp TEXT NOT NULL", "crawl_config TEXT NOT NULL", "app_version TEXT NOT NULL",
          "crawl_session_id TEXT", "redirected_to TEXT", "outgoing_links TEXT", "segment_name TEXT",
          "FOREIGN KEY (crawl_session_id) REFERENCES crawl_metadata(crawl_session_id)"}},
        {"segments",
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "name TEXT NOT NULL", "rule TEXT NOT NULL", "crawl_session_id TEXT",
          "created_at TEXT NOT NULL"}},
        {"serp_analysis",
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "session_id TEXT NOT NULL", "url TEXT NOT NULL", "title TEXT",
          "title_length INTEGER", "title_pixel_width REAL", "title_truncated INTEGER", "meta_description TEXT",
          "description_length INTEGER", "description_pixel_width REAL", "description_truncated INTEGER",
          "og_title TEXT", "og_description TEXT", "twitter_title TEXT", "twitter_description TEXT", "issues TEXT",
          "search_engine TEXT", "timestamp TEXT NOT NULL"}},
    };
    std::vector<std::string> rows;
    const std::vector<std::pair<std::string, std::string>> indexes = {
        {"idx_analyzer_outputs_name", "analyzer_outputs(analyzer_name)"},
        {"idx_analyzer_outputs_page_id", "analyzer_outputs(page_id)"},
        {"idx_jobs_state", "jobs(state)"},
        {"idx_page_vectors_url", "page_vectors(url)"},
        {"idx_pages_session", "pages(crawl_session_id)"},
        {"idx_pages_url", "pages(url)"},
        {"idx_segments_crawl_session_id", "segments(crawl_session_id)"},
        {"idx_serp_session", "serp_analysis(session_id)"},
        {"idx_serp_url", "serp_analysis(url)"},
    };
    for (const auto& [name, on] : indexes)
        rows.push_back("index|" + name + "|" + on.substr(0, on.find('(')) + "|CREATE INDEX " + name + " ON " + on);
    // Indexes SQLite makes for UNIQUE and text PRIMARY KEY constraints.
    rows.push_back("index|sqlite_autoindex_crawl_metadata_1|crawl_metadata|NULL");
    rows.push_back("index|sqlite_autoindex_jobs_1|jobs|NULL");
    rows.push_back("index|sqlite_autoindex_page_vectors_1|page_vectors|NULL");
    for (const auto& [name, declarations] : tables)
        rows.push_back("table|" + name + "|" + name + "|" + table_text(name, declarations));
    rows.push_back("table|sqlite_sequence|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)");
    std::sort(rows.begin(), rows.end());
    return rows;
}

constexpr const char* SCHEMA_QUERY = "SELECT type, name, tbl_name, sql FROM sqlite_master";

std::vector<std::string> sorted_schema(Connection& connection) {
    auto rows = query_rows(connection, SCHEMA_QUERY);
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(CrawlDatabaseSchema, NewFileHoldsExactlyTheTablesAndIndexesInWalMode) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    Connection raw = raw_connection(path);
    EXPECT_EQ(sorted_schema(raw), expected_schema());
    EXPECT_EQ(query_one(raw, "PRAGMA journal_mode"), "wal");
}

TEST(CrawlDatabaseSchema, TheSqliteToolSeesTheSameSchema) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "the sqlite3 tool is not installed";
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    { const CrawlDatabase db = open_store(path); }
    const auto run_tool = [&path](const std::string& command) {
        std::string output;
        FILE* pipe = popen(("sqlite3 -batch '" + path + "' '" + command + "'").c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
        return output;
    };
    EXPECT_EQ(run_tool("PRAGMA journal_mode;"), "wal\n");
    std::string expected;
    for (const auto& row : expected_schema()) {
        const auto sql = row.substr(row.find('|', row.find('|', row.find('|') + 1) + 1) + 1);
        if (sql != "NULL") expected += sql + ";\n";
    }
    std::string schema = run_tool(".schema");
    // Compare as sorted statements: .schema has its own order.
    const auto statements = [](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find(";\n", start)) != std::string::npos; start = end + 2)
            parts.push_back(text.substr(start, end - start));
        std::sort(parts.begin(), parts.end());
        return parts;
    };
    EXPECT_EQ(statements(schema), statements(expected));
}

TEST(CrawlDatabaseSchema, ReopeningChangesNothing) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    {
        const CrawlDatabase db = open_store(path);
        store_session(db, "s1");
    }
    Connection raw = raw_connection(path);
    const auto before = sorted_schema(raw);
    const CrawlDatabase again = open_store(path);
    EXPECT_EQ(sorted_schema(raw), before);
    EXPECT_EQ(again.get_all_crawl_sessions()->size(), 1u);
}

TEST(CrawlDatabaseSchema, OlderPagesTableGainsItsLaterColumns) {
    TempFolder dir;
    const std::string path = dir.file("old.db");
    {
        Connection raw = raw_connection(path);
        exec_script(raw, read_text_file(QM_TEST_DATA_DIR "/storage/pages_without_later_columns.sql"));
    }
    const CrawlDatabase db = open_store(path);
    Connection raw = raw_connection(path);
    EXPECT_EQ(query_rows(raw, "SELECT name, type FROM pragma_table_info('pages') WHERE cid >= 9"),
              (std::vector<std::string>{"crawl_session_id|TEXT", "redirected_to|TEXT", "outgoing_links|TEXT",
                                        "segment_name|TEXT"}));
    EXPECT_EQ(query_one(raw, "SELECT crawl_session_id, redirected_to, outgoing_links, segment_name FROM pages"),
              "NULL|NULL|NULL|NULL");
    // The session index found its migrated column, and the migrated table takes new rows.
    EXPECT_EQ(query_one(raw, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_pages_session'"), "1");
    store_session(db, "s1");
    store_page(db, sample_page("https://new.example/"), "s1");
    EXPECT_EQ(db.get_pages_by_session("s1")->size(), 1u);
}

TEST(CrawlDatabaseSchema, PageVectorsKeyedByUrlAloneAreRebuiltPerSession) {
    TempFolder dir;
    const std::string path = dir.file("old.db");
    {
        Connection raw = raw_connection(path);
        exec_script(raw, read_text_file(QM_TEST_DATA_DIR "/storage/page_vectors_keyed_by_url.sql"));
    }
    const CrawlDatabase db = open_store(path);
    Connection raw = raw_connection(path);
    // The rebuilt table reads exactly as a fresh one, and the old row kept its values.
    const auto fresh = expected_schema();
    const auto schema = sorted_schema(raw);
    for (const auto& row : fresh) {
        if (row.find("|page_vectors|") != std::string::npos) {
            EXPECT_NE(std::find(schema.begin(), schema.end(), row), schema.end()) << row;
        }
    }
    const auto vectors = db.get_all_page_vectors();
    ASSERT_TRUE(vectors);
    ASSERT_EQ(vectors->size(), 1u);
    EXPECT_EQ((*vectors)[0].word_count, 0u);  // the migrated column's default
    EXPECT_EQ((*vectors)[0].vector, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ((*vectors)[0].ngrams_2, (PageVectorData::NgramCounts{{"old page", 1}}));
    // A second session may now store the same URL.
    EXPECT_TRUE(db.insert_page_vector(PageVectorData::create("https://old.example/", "Old", {1.0f}, 3, {}, {}, "s2")));
}

TEST(CrawlDatabaseSchema, InMemoryDatabaseWarnsAboutItsJournalModeAndWorks) {
    TempFolder dir;
    LogCapture capture(dir);
    const auto db = CrawlDatabase::create(":memory:");
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_NE(capture.text().find("[WARN] quillmark_lib::sitelens::storage::db: SQLite kept journal mode 'memory' "
                                  "instead of WAL\n"),
              std::string::npos)
        << capture.text();
    store_session(*db, "s1");
    EXPECT_EQ(db->get_all_crawl_sessions()->size(), 1u);
}

// ---- Bad files and folders ---------------------------------------------------------------------

TEST(CrawlDatabaseOpen, FailuresGiveSqliteMessages) {
    TempFolder dir;
    LogCapture capture(dir);
    const auto missing = CrawlDatabase::create(dir.file("missing/crawl.db"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "unable to open database file");
    EXPECT_EQ(capture.text(), "");  // nothing is logged

    const std::string not_a_database = dir.file("notes.db");
    const std::string body(4096, 'x');
    { std::ofstream(not_a_database, std::ios::binary) << body; }
    const auto foreign = CrawlDatabase::create(not_a_database);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "file is not a database");
    EXPECT_EQ(read_text_file(not_a_database), body);  // left as it was
    EXPECT_NE(capture.text().find("[WARN] quillmark_lib::sitelens::storage::db: could not switch the crawl "
                                  "database to WAL: file is not a database\n"),
              std::string::npos)
        << capture.text();
}

// The open error text, from a child process without root's power over permissions when the
// tests run as root.
std::string open_error_as_unprivileged_user(const std::string& path) {
    if (geteuid() != 0) {
        const auto db = CrawlDatabase::create(path);
        return db ? std::string("opened") : db.error().message();
    }
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string text = "could not drop privileges";
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            const auto db = CrawlDatabase::create(path);
            text = db ? std::string("opened") : db.error().message();
        }
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return text;
}

TEST(CrawlDatabaseOpen, FolderThatCannotBeWrittenIsRefused) {
    TempFolder dir;
    chmod(dir.path().c_str(), 0755);
    const auto folder = dir.path() / "read-only";
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 0555);
    EXPECT_EQ(open_error_as_unprivileged_user((folder / "crawl.db").string()), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(folder / "crawl.db"));
}

TEST(CrawlDatabaseOpen, WriterWaitsForAnotherProcessThenReportsBusy) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "the sqlite3 tool is not installed";
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    store_session(db, "s1");
    // The tool takes the write lock and keeps it until its input ends.
    FILE* holder = popen(("sqlite3 -batch '" + path + "' >/dev/null").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    std::fputs("BEGIN IMMEDIATE;\n", holder);
    std::fflush(holder);
    {
        auto probe = Connection::open(path);
        ASSERT_TRUE(probe);
        bool locked = false;
        for (int i = 0; i < 200 && !locked; ++i) {
            if (probe->execute("BEGIN IMMEDIATE")) {
                ASSERT_TRUE(probe->execute("ROLLBACK"));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } else {
                locked = true;
            }
        }
        ASSERT_TRUE(locked) << "the sqlite3 tool never took the lock";
    }
    const auto blocked = db.insert_segment("blog", "/blog/", "s1");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "database is locked");
    EXPECT_TRUE(db.get_crawl_metadata("s1"));  // readers still proceed in WAL mode
    pclose(holder);
    EXPECT_TRUE(db.insert_segment("blog", "/blog/", "s1"));
}

TEST(CrawlDatabaseOpen, EveryOperationReportsItsStatementFailure) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    {
        Connection raw = raw_connection(path);
        exec_script(raw,
                    "DROP TABLE analyzer_outputs; DROP TABLE pages; DROP TABLE crawl_metadata; "
                    "DROP TABLE page_vectors; DROP TABLE segments; DROP TABLE serp_analysis; DROP TABLE jobs;");
    }
    const auto message = [](const auto& result) { return result ? std::string("succeeded") : result.error().message(); };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {message(db.insert_crawl_metadata(CrawlMetadata::create("s", "u", "v", "{}"))), "crawl_metadata"},
        {message(db.insert_page(sample_page("u"), std::nullopt)), "pages"},
        {message(db.insert_analyzer_output(AnalyzerOutput::create(1, "n", 1))), "analyzer_outputs"},
        {message(db.insert_page_vector(PageVectorData::create("u", "t", {}, 0, {}, {}, "s"))), "page_vectors"},
        {message(db.insert_segment("n", "r", "s")), "segments"},
        {message(db.update_crawl_metadata("s", "t", 1)), "crawl_metadata"},
        {message(db.update_analyzer_output_data(1, "{}")), "analyzer_outputs"},
        {message(db.set_job_session("j", "s")), "jobs"},
        {message(db.delete_crawl_session("s")), "analyzer_outputs"},
        {message(db.get_crawl_metadata("s")), "crawl_metadata"},
        {message(db.get_page_by_url_and_session("u", "s")), "pages"},
        {message(db.get_all_crawl_sessions()), "crawl_metadata"},
        {message(db.count_analysed_pages("s")), "pages"},
        {message(db.get_pages_by_session("s")), "pages"},
        {message(db.get_analyzer_outputs(1)), "analyzer_outputs"},
        {message(db.get_all_page_vectors()), "page_vectors"},
        {message(db.get_serp_results("s")), "serp_analysis"},
    };
    for (const auto& [text, table] : cases) EXPECT_EQ(text, "no such table: " + table);
}

// ---- Sessions ----------------------------------------------------------------------------------

TEST(CrawlDatabaseSessions, InsertReadUpdateAndList) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    EXPECT_TRUE(db.get_all_crawl_sessions()->empty());
    EXPECT_EQ(*db.get_crawl_metadata("nope"), std::nullopt);

    auto metadata = CrawlMetadata::create("older", "https://example.com/", "26.11.9", R"({"max_pages":10})");
    metadata.start_time = "2025-01-01T00:00:00+00:00";
    const auto id = db.insert_crawl_metadata(metadata);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1);
    store_session(db, "newer", "2025-02-01T00:00:00.5+00:00");

    auto read = db.get_crawl_metadata("older");
    ASSERT_TRUE(read && *read);
    metadata.id = 1;
    EXPECT_EQ(**read, metadata);

    ASSERT_TRUE(db.update_crawl_metadata("older", "2025-01-01T01:00:00+00:00", 42));
    ASSERT_TRUE(db.update_crawl_metadata("no such session", "2025-01-01T01:00:00+00:00", 1));
    read = db.get_crawl_metadata("older");
    EXPECT_EQ((*read)->end_time, "2025-01-01T01:00:00+00:00");
    EXPECT_EQ((*read)->total_pages, 42);

    const auto sessions = db.get_all_crawl_sessions();
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_EQ((*sessions)[0].crawl_session_id, "newer");
    EXPECT_EQ((*sessions)[1].crawl_session_id, "older");
}

// Only pages stored with their analysis count, as in the total a finished crawl writes: a page
// robots.txt kept out, an external URL's HEAD row and a site-audit row carry none.
TEST(CrawlDatabaseSessions, AnalysedPagesAreCountedPerSession) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    store_session(db, "killed");
    store_session(db, "other");
    const auto analysed = [&](const std::string& url, const std::string& session) {
        const auto page = store_page(db, sample_page(url), session);
        ASSERT_TRUE(db.insert_analyzer_output(AnalyzerOutput::create(page, "complete_analysis", nlohmann::json::object())));
        ASSERT_TRUE(db.insert_analyzer_output(AnalyzerOutput::create(page, "warnings", nlohmann::json::array())));
    };
    analysed("https://example.com/", "killed");
    analysed("https://example.com/a", "killed");
    analysed("https://example.com/", "other");
    const auto blocked = store_page(db, sample_page("https://example.com/private", ""), "killed");
    ASSERT_TRUE(db.insert_analyzer_output(AnalyzerOutput::create(blocked, "warnings", nlohmann::json::array())));
    store_page(db, sample_page("https://elsewhere.test/", ""), "killed");

    EXPECT_EQ(db.count_analysed_pages("killed"), 2);
    EXPECT_EQ(db.count_analysed_pages("other"), 1);
    EXPECT_EQ(db.count_analysed_pages("never existed"), 0);
}

TEST(CrawlDatabaseSessions, DuplicateSessionIdIsRefusedAndNothingStored) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    store_session(db, "s1");
    const auto again = db.insert_crawl_metadata(CrawlMetadata::create("s1", "https://other/", "26.11.9", "{}"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "UNIQUE constraint failed: crawl_metadata.crawl_session_id");
    EXPECT_EQ(db.get_all_crawl_sessions()->size(), 1u);
    EXPECT_EQ((*db.get_crawl_metadata("s1"))->start_url, "https://example.com/");
}

TEST(CrawlDatabaseSessions, DeleteRemovesOutputsPagesAndSessionOnly) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    store_session(db, "gone");
    store_session(db, "kept");
    const auto gone_page = store_page(db, sample_page("https://example.com/a"), "gone");
    const auto kept_page = store_page(db, sample_page("https://example.com/a"), "kept");
    ASSERT_TRUE(db.insert_analyzer_output(AnalyzerOutput::create(gone_page, "warnings", nlohmann::json::array())));
    ASSERT_TRUE(db.insert_analyzer_output(AnalyzerOutput::create(kept_page, "warnings", nlohmann::json::array())));
    ASSERT_TRUE(db.insert_segment("blog", "/blog/", "gone"));
    ASSERT_TRUE(db.insert_page_vector(PageVectorData::create("https://example.com/a", "A", {1.0f}, 1, {}, {}, "gone")));

    ASSERT_TRUE(db.delete_crawl_session("gone"));
    EXPECT_EQ(*db.get_crawl_metadata("gone"), std::nullopt);
    EXPECT_TRUE(db.get_pages_by_session("gone")->empty());
    EXPECT_TRUE(db.get_analyzer_outputs(gone_page)->empty());
    EXPECT_EQ(db.get_analyzer_outputs(kept_page)->size(), 1u);
    EXPECT_EQ(db.get_pages_by_session("kept")->size(), 1u);
    Connection raw = raw_connection(path);
    EXPECT_EQ(query_one(raw, "SELECT count(*) FROM segments WHERE crawl_session_id = 'gone'"), "1");
    EXPECT_EQ(db.get_all_page_vectors()->size(), 1u);

    EXPECT_TRUE(db.delete_crawl_session("never existed"));
    EXPECT_EQ(db.get_all_crawl_sessions()->size(), 1u);
}

TEST(CrawlDatabaseSessions, FailedDeleteLeavesEveryRowOfTheSession) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    store_session(db, "s1");
    const auto page = store_page(db, sample_page("https://example.com/"), "s1");
    ASSERT_TRUE(db.insert_analyzer_output(AnalyzerOutput::create(page, "warnings", nlohmann::json::array())));
    {
        // The last of the three statements fails; the first two must not stay done.
        Connection raw = raw_connection(path);
        exec_script(raw,
                    "CREATE TRIGGER keep_sessions BEFORE DELETE ON crawl_metadata "
                    "BEGIN SELECT RAISE(ABORT, 'sessions are kept'); END;");
    }
    const auto deleted = db.delete_crawl_session("s1");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), "sessions are kept");
    EXPECT_EQ(db.get_pages_by_session("s1")->size(), 1u);
    EXPECT_EQ(db.get_analyzer_outputs(page)->size(), 1u);
    // The handle is usable afterwards: no transaction was left open.
    EXPECT_TRUE(db.insert_segment("blog", "/blog/", "s1"));
}

TEST(CrawlDatabaseSessions, JobIsBoundToItsSession) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    Connection raw = raw_connection(path);
    exec_script(raw,
                "INSERT INTO jobs (job_id, start_url, state, started_at, heartbeat_at) "
                "VALUES ('job-1', 'https://example.com/', 'running', 't0', 't0')");
    ASSERT_TRUE(db.set_job_session("job-1", "s1"));
    ASSERT_TRUE(db.set_job_session("no-such-job", "s1"));
    const auto row = query_one(raw, "SELECT session_id, heartbeat_at FROM jobs WHERE job_id = 'job-1'");
    EXPECT_EQ(row.substr(0, 3), "s1|");
    EXPECT_NE(row.find("+00:00"), std::string::npos) << row;
    EXPECT_EQ(query_one(raw, "SELECT count(*) FROM jobs"), "1");
}

// ---- Pages and analyzer outputs ----------------------------------------------------------------

TEST(CrawlDatabasePages, RoundTripWithoutTheSessionField) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    store_session(db, "s1");
    auto first = PageData::create("https://example.com/", "<title>Home</title>", {{"accept", "*/*"}},
                                  {{"content-type", "text/html"}}, 301, R"({"k":1})", "26.11.9",
                                  "https://example.com/home", R"([{"url":"https://example.com/a"}])", "root");
    first.crawl_timestamp = "2025-01-01T00:00:02+00:00";
    auto second = sample_page("https://example.com/a", "");
    second.crawl_timestamp = "2025-01-01T00:00:01+00:00";
    const auto first_id = store_page(db, first, "s1");
    const auto second_id = store_page(db, second, "s1");
    EXPECT_EQ(second_id, first_id + 1);

    const auto pages = db.get_pages_by_session("s1");
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 2u);
    second.id = second_id;
    first.id = first_id;
    EXPECT_EQ((*pages)[0], second);  // oldest fetch first; empty HTML stays empty text
    EXPECT_EQ((*pages)[1], first);
    EXPECT_EQ((*pages)[1].crawl_session_id, std::nullopt);

    const auto found = db.get_page_by_url_and_session("https://example.com/a", "s1");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, second);
    EXPECT_EQ(*db.get_page_by_url_and_session("https://example.com/a", "s2"), std::nullopt);
    EXPECT_TRUE(db.get_pages_by_session("unknown")->empty());
}

TEST(CrawlDatabasePages, ForeignKeysGuardSessionsAndPages) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    const auto orphan = db.insert_page(sample_page("https://example.com/"), std::string("no-session"));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");

    // A page without a session is kept, and no session query returns it.
    const auto loose = store_page(db, sample_page("https://example.com/loose"), std::nullopt);
    Connection raw = raw_connection(path);
    EXPECT_EQ(query_one(raw, "SELECT crawl_session_id FROM pages WHERE id = " + std::to_string(loose)), "NULL");
    EXPECT_EQ(*db.get_page_by_url_and_session("https://example.com/loose", ""), std::nullopt);

    const auto lost = db.insert_analyzer_output(AnalyzerOutput::create(9999, "warnings", nlohmann::json::array()));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(query_one(raw, "SELECT count(*) FROM analyzer_outputs"), "0");

    // Deleting a page deletes its outputs.
    ASSERT_TRUE(db.insert_analyzer_output(AnalyzerOutput::create(loose, "warnings", nlohmann::json::array())));
    exec_script(raw, "PRAGMA foreign_keys=ON; DELETE FROM pages WHERE id = " + std::to_string(loose));
    EXPECT_TRUE(db.get_analyzer_outputs(loose)->empty());
}

TEST(CrawlDatabasePages, AnalyzerOutputsAreListedByNameAndUpdated) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    store_session(db, "s1");
    const auto page = store_page(db, sample_page("https://example.com/"), "s1");
    const auto warnings = db.insert_analyzer_output(AnalyzerOutput::create(page, "warnings", {{"b", 2}, {"a", 1}}));
    const auto complete = db.insert_analyzer_output(AnalyzerOutput::create(page, "complete_analysis", {{"x", 1.5}}));
    ASSERT_TRUE(warnings && complete);

    auto outputs = db.get_analyzer_outputs(page);
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 2u);
    EXPECT_EQ((*outputs)[0].analyzer_name, "complete_analysis");
    EXPECT_EQ((*outputs)[0].output_data, R"({"x":1.5})");
    EXPECT_EQ((*outputs)[1].output_data, R"({"a":1,"b":2})");
    EXPECT_EQ((*outputs)[1].id, *warnings);
    EXPECT_EQ((*outputs)[1].page_id, page);

    EXPECT_EQ(*db.update_analyzer_output_data(*warnings, "[]"), 1u);
    EXPECT_EQ(*db.update_analyzer_output_data(424242, "[]"), 0u);
    EXPECT_EQ((*db.get_analyzer_outputs(page))[1].output_data, "[]");
    EXPECT_TRUE(db.get_analyzer_outputs(424242)->empty());
}

TEST(CrawlDatabasePages, RowsThatDoNotReadFailTheQueryWithTheReason) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    store_session(db, "s1");
    const auto page = store_page(db, sample_page("https://example.com/"), "s1");
    Connection raw = raw_connection(path);
    const std::string id = std::to_string(page);
    struct Case {
        std::string corruption;
        std::string message;
    };
    const Case cases[] = {
        {"UPDATE pages SET status_code = 4294967296 WHERE id = " + id,
         "Integer 4294967296 is out of range at index: 5, name: status_code"},
        {"UPDATE pages SET status_code = 'two hundred' WHERE id = " + id,
         "Invalid column type Text at index: 5, name: status_code"},
        {"UPDATE pages SET url = CAST(x'68747470ff' AS TEXT) WHERE id = " + id,
         "Conversion error from type Text at index: 1, name: url: invalid UTF-8"},
        {"UPDATE pages SET html_content = x'3c703e' WHERE id = " + id,
         "Invalid column type Blob at index: 2, name: html_content"},
    };
    const std::string good = "UPDATE pages SET status_code = 200, url = 'https://example.com/', html_content = '' "
                             "WHERE id = " + id;
    for (const auto& c : cases) {
        exec_script(raw, good);
        exec_script(raw, c.corruption);
        const auto pages = db.get_pages_by_session("s1");
        ASSERT_FALSE(pages) << c.corruption;
        EXPECT_EQ(pages.error().message(), c.message);
    }
}

// ---- Segments ----------------------------------------------------------------------------------

TEST(CrawlDatabaseSegments, RulesAreStoredWithTheirSessionAndTime) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    EXPECT_EQ(*db.insert_segment("blog", "^/blog/", "s1"), 1);
    EXPECT_EQ(*db.insert_segment("shop", "/shop", "s1"), 2);
    Connection raw = raw_connection(path);
    const auto rows = query_rows(raw, "SELECT name, rule, crawl_session_id, created_at FROM segments ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, rows[0].rfind('|')), "blog|^/blog/|s1");
    EXPECT_NE(rows[0].find("T"), std::string::npos);
    EXPECT_EQ(rows[0].substr(rows[0].size() - 6), "+00:00");
}

// ---- Page vectors ------------------------------------------------------------------------------

TEST(CrawlDatabaseVectors, RoundTripKeepsSinglePrecisionValuesAndCounts) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    const auto record = PageVectorData::create("https://example.com/", "Home", {0.1f, -2.5f, 1e-7f, 3.0f}, 120,
                                               {{"seo audit", 3}, {"caf\xC3\xA9 menu", 4294967295u}},
                                               {{"a b c", 1}}, "s1");
    const auto id = db.insert_page_vector(record);
    ASSERT_TRUE(id) << id.error().message();
    Connection raw = raw_connection(path);
    EXPECT_EQ(query_one(raw, "SELECT vector, ngrams_2, ngrams_3, word_count FROM page_vectors"),
              "[0.1,-2.5,1e-7,3.0]|{\"caf\xC3\xA9 menu\":4294967295,\"seo audit\":3}|{\"a b c\":1}|120");
    const auto vectors = db.get_all_page_vectors();
    ASSERT_TRUE(vectors);
    ASSERT_EQ(vectors->size(), 1u);
    auto expected = record;
    expected.id = *id;
    EXPECT_EQ((*vectors)[0], expected);
}

TEST(CrawlDatabaseVectors, OneRowPerUrlAndSession) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    const auto make = [](const std::string& session) {
        return PageVectorData::create("https://example.com/", "Home", {1.0f}, 1, {}, {}, session);
    };
    ASSERT_TRUE(db.insert_page_vector(make("s1")));
    ASSERT_TRUE(db.insert_page_vector(make("s2")));  // a re-crawl keeps its own vector
    const auto again = db.insert_page_vector(make("s1"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "UNIQUE constraint failed: page_vectors.url, page_vectors.crawl_session_id");
    EXPECT_EQ(db.get_all_page_vectors()->size(), 2u);
}

TEST(CrawlDatabaseVectors, NonFiniteValuesAreRefusedBeforeAnythingIsStored) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const auto id = db.insert_page_vector(
            PageVectorData::create("https://ann:secret@example.com/", "T", {0.5f, bad}, 1, {}, {}, "s1"));
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message(),
                  "the page vector of https://***@example.com/ holds a non-finite value at index 1");
    }
    EXPECT_TRUE(db.get_all_page_vectors()->empty());
}

TEST(CrawlDatabaseVectors, UnreadableRowsAreSkippedWithAWarning) {
    TempFolder dir;
    LogCapture capture(dir);
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    ASSERT_TRUE(db.insert_page_vector(PageVectorData::create("https://example.com/1", "", {1.0f}, 1, {}, {}, "s1")));
    Connection raw = raw_connection(path);
    exec_script(raw,
                "INSERT INTO page_vectors (url, title, vector, word_count, crawl_session_id, ngrams_2, ngrams_3, "
                "created_at) VALUES "
                "('https://example.com/2', '', '[0.5,null]', 1, 's1', '{}', '{}', 't'),"
                "('https://example.com/3', '', 'not json', 1, 's1', '{}', '{}', 't'),"
                "('https://example.com/4', '', '[1]', 1, NULL, '{}', '{}', 't'),"
                "('https://example.com/5', '', '[1]', 1, 's1', '{\"a\":-1}', '{}', 't'),"
                "('https://example.com/6', '', '[1]', -3, 's1', '{}', '{}', 't');");
    ASSERT_TRUE(db.insert_page_vector(PageVectorData::create("https://example.com/7", "", {2.0f}, 1, {}, {}, "s1")));

    const auto vectors = db.get_all_page_vectors();
    ASSERT_TRUE(vectors) << vectors.error().message();
    ASSERT_EQ(vectors->size(), 2u);
    EXPECT_EQ((*vectors)[0].url, "https://example.com/1");
    EXPECT_EQ((*vectors)[1].url, "https://example.com/7");
    const std::string log = capture.text();
    for (const char* expected : {
             "skipped unreadable page vector row 2: Conversion error from type Text at index: 3, name: vector: "
             "invalid type: null, expected f32 at element 1",
             "skipped unreadable page vector row 3: Conversion error from type Text at index: 3, name: vector: ",
             "skipped unreadable page vector row 4: Invalid column type Null at index: 7, name: crawl_session_id",
             "skipped unreadable page vector row 5: Conversion error from type Text at index: 5, name: ngrams_2: "
             "invalid value: -1, expected u32 for `a`",
             "skipped unreadable page vector row 6: Integer -3 is out of range at index: 4, name: word_count",
         })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}

// ---- Search-snippet rows -----------------------------------------------------------------------

TEST(CrawlDatabaseSerp, RowsAreReadInIdOrderWithTheirIssues) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    Connection raw = raw_connection(path);
    exec_script(raw,
                "INSERT INTO serp_analysis (session_id, url, title, title_length, title_pixel_width, title_truncated, "
                "meta_description, description_length, description_pixel_width, description_truncated, og_title, "
                "og_description, twitter_title, twitter_description, issues, search_engine, timestamp) VALUES "
                "('s1', 'https://example.com/', 'Home', 4, 37.5, 0, NULL, 0, 0, 1, 'OG', NULL, NULL, 'TW', "
                "'[\"TitleTooShort\",{\"OgTagsMissing\":null}]', 'google', '2025-01-01T00:00:00+00:00'),"
                "('s2', 'https://other/', NULL, 0, 0, 0, NULL, 0, 0, 0, NULL, NULL, NULL, NULL, '[]', NULL, 't'),"
                "('s1', 'https://example.com/b', NULL, 0, 0, 0, 'Desc', 4, 12, 0, NULL, NULL, NULL, NULL, '[]', "
                "NULL, 't2');");
    const auto rows = db.get_serp_results("s1");
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 2u);
    serp_analyzer::SerpAnalysisResult first;
    first.url = "https://example.com/";
    first.title = "Home";
    first.title_length = 4;
    first.title_pixel_width = 37.5f;
    first.description_truncated = true;
    first.og_title = "OG";
    first.twitter_description = "TW";
    first.issues = {SerpIssue::TitleTooShort, SerpIssue::OgTagsMissing};
    first.timestamp = "2025-01-01T00:00:00+00:00";
    EXPECT_EQ((*rows)[0], first);
    EXPECT_EQ((*rows)[1].meta_description, "Desc");
    EXPECT_EQ((*rows)[1].description_pixel_width, 12.0f);
    EXPECT_TRUE(db.get_serp_results("none")->empty());
}

TEST(CrawlDatabaseSerp, UnreadableIssuesLeaveTheRowWithoutIssuesAndWarnOnStderr) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    Connection raw = raw_connection(path);
    exec_script(raw,
                "INSERT INTO serp_analysis (session_id, url, title_length, title_pixel_width, title_truncated, "
                "description_length, description_pixel_width, description_truncated, issues, timestamp) VALUES "
                "('s1', 'https://example.com/a', 1, 1, 0, 1, 1, 0, 'oops', 't'),"
                "('s1', 'https://example.com/b', 1, 1, 0, 1, 1, 0, '[\"titlemissing\"]', 't');");
    ::testing::internal::CaptureStderr();
    const auto rows = db.get_serp_results("s1");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_TRUE((*rows)[0].issues.empty());
    EXPECT_TRUE((*rows)[1].issues.empty());
    EXPECT_NE(err.find("Warning: failed to deserialize SERP issues JSON from database: "), std::string::npos) << err;
    EXPECT_NE(err.find(". Raw value: oops\n"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown variant `titlemissing`, expected one of `TitleMissing`"), std::string::npos) << err;
    EXPECT_NE(err.find(". Raw value: [\"titlemissing\"]\n"), std::string::npos) << err;
}

TEST(CrawlDatabaseSerp, MissingRequiredValuesFailTheWholeCall) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    Connection raw = raw_connection(path);
    struct Case {
        std::string row;
        std::string message;
    };
    const Case cases[] = {
        {"('s1', 'u', NULL, 1, 0, 1, 1, 0, '[]', 't')", "Invalid column type Null at index: 2, name: title_length"},
        {"('s1', 'u', 1, 1, 0, 1, 1, 0, NULL, 't')", "Invalid column type Null at index: 13, name: issues"},
        {"('s1', 'u', -1, 1, 0, 1, 1, 0, '[]', 't')", "Integer -1 is out of range at index: 2, name: title_length"},
        {"('s1', 'u', 1, 'wide', 0, 1, 1, 0, '[]', 't')",
         "Invalid column type Text at index: 3, name: title_pixel_width"},
    };
    for (const auto& c : cases) {
        exec_script(raw, "DELETE FROM serp_analysis");
        exec_script(raw,
                    "INSERT INTO serp_analysis (session_id, url, title_length, title_pixel_width, title_truncated, "
                    "description_length, description_pixel_width, description_truncated, issues, timestamp) VALUES "
                    "('s1', 'fine', 1, 1, 0, 1, 1, 0, '[]', 't'), " + c.row);
        const auto rows = db.get_serp_results("s1");
        ASSERT_FALSE(rows) << c.row;
        EXPECT_EQ(rows.error().message(), c.message);
    }
}

// ---- Passwords in URLs -------------------------------------------------------------------------

TEST(CrawlDatabaseRedaction, StoredUrlsNeverKeepPasswords) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    ASSERT_TRUE(db.insert_crawl_metadata(
        CrawlMetadata::create("s1", "https://ann:secret@example.com/", "26.11.9", "{}")));
    const std::string url = "https://ann:secret@example.com/a";
    const auto page = PageData::create(url, "<a href=\"https://bob:pw@x.example/\">x</a>", {},
                                       {{"location", "https://ann:secret@example.com/b"}}, 301, "{}", "26.11.9",
                                       "https://ann:secret@example.com/b",
                                       R"([{"url":"https://ann:secret@example.com/c"}])", std::nullopt);
    const auto page_id = store_page(db, page, "s1");
    ASSERT_TRUE(db.insert_analyzer_output(AnalyzerOutput::create(page_id, "complete_analysis", {{"url", url}})));
    ASSERT_TRUE(db.insert_page_vector(PageVectorData::create(url, "A", {1.0f}, 1, {}, {}, "s1")));

    Connection raw = raw_connection(path);
    EXPECT_EQ(query_one(raw, "SELECT start_url FROM crawl_metadata"), "https://***@example.com/");
    EXPECT_EQ(query_one(raw, "SELECT url, redirected_to, outgoing_links, response_headers FROM pages"),
              "https://***@example.com/a|https://***@example.com/b|"
              R"([{"url":"https://***@example.com/c"}]|{"location":"https://***@example.com/b"})");
    EXPECT_EQ(query_one(raw, "SELECT output_data FROM analyzer_outputs"), R"({"url":"https://***@example.com/a"})");
    EXPECT_EQ(query_one(raw, "SELECT url FROM page_vectors"), "https://***@example.com/a");
    // The page body is kept as fetched.
    EXPECT_EQ(query_one(raw, "SELECT html_content FROM pages"), page.html_content);
    // Looking the page up by its real URL still finds it.
    const auto found = db.get_page_by_url_and_session(url, "s1");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->url, "https://***@example.com/a");
}

// Every way a page's row and outputs reach the file masks them; only an output marked as masked
// already (the page record writer's) is kept as handed over.
TEST(CrawlDatabaseRedaction, PagesAndOutputsAreMaskedWhicheverWayTheyAreStored) {
    const std::string output = R"({"link":"https://ann:secret@x.example/a","message":"Broken: https://tok@x.example/b"})";
    const std::string shown = R"({"link":"https://***@x.example/a","message":"Broken: https://***@x.example/b"})";
    using Store = std::function<void(const CrawlDatabase&, PageData, AnalyzerOutput)>;
    const struct {
        std::string name;
        Store store;
    } ways[] = {
        {"insert_page_with_outputs",
         [](const CrawlDatabase& db, PageData page, AnalyzerOutput out) {
             ASSERT_TRUE(db.insert_page_with_outputs(page, std::string("s1"), {std::move(out)}));
         }},
        {"queue_page_with_outputs",
         [](const CrawlDatabase& db, PageData page, AnalyzerOutput out) {
             std::optional<PageStored> reported;
             db.queue_page_with_outputs(std::move(page), std::string("s1"), {std::move(out)},
                                        [&](const PageStored& stored) { reported = stored; });
             db.flush();
             ASSERT_TRUE(reported && reported->page_id && !reported->output_error);
         }},
        {"insert_page, then insert_analyzer_output",
         [](const CrawlDatabase& db, PageData page, AnalyzerOutput out) {
             const auto id = db.insert_page(page, std::string("s1"));
             ASSERT_TRUE(id);
             out.page_id = *id;
             ASSERT_TRUE(db.insert_analyzer_output(out));
         }},
        {"update_analyzer_output_data",
         [](const CrawlDatabase& db, PageData page, AnalyzerOutput out) {
             const auto id = db.insert_page(page, std::string("s1"));
             ASSERT_TRUE(id);
             const auto row = db.insert_analyzer_output(AnalyzerOutput::from_text(*id, out.analyzer_name, "{}"));
             ASSERT_TRUE(row);
             ASSERT_EQ(db.update_analyzer_output_data(*row, out.output_data), 1u);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TempFolder dir;
        const std::string path = dir.file("crawl.db");
        const CrawlDatabase db = open_store(path);
        store_session(db, "s1");
        const auto page = PageData::create("https://ann:secret@example.com/a", "<a href=\"https://bob:pw@x.example/\">x</a>",
                                           {}, {{"location", "https://tok@example.com/b"}}, 301, "{}", "26.11.9",
                                           "https://tok@example.com/b", R"(["https://eve:pw@x.example/c"])", std::nullopt);
        way.store(db, page, AnalyzerOutput::from_text(0, "warnings", output));

        Connection raw = raw_connection(path);
        EXPECT_EQ(query_one(raw, "SELECT url, redirected_to, outgoing_links, response_headers FROM pages"),
                  "https://***@example.com/a|https://***@example.com/b|"
                  R"(["https://***@x.example/c"]|{"location":"https://***@example.com/b"})");
        EXPECT_EQ(query_one(raw, "SELECT output_data FROM analyzer_outputs"), shown);
        EXPECT_EQ(query_one(raw, "SELECT html_content FROM pages"), page.html_content);
    }

    // The page record writer's texts are masked as they are written and go in as they are.
    for (const auto& way : ways) {
        if (way.name == "update_analyzer_output_data") continue;  // takes a bare text
        SCOPED_TRACE(way.name + ", masked already");
        TempFolder dir;
        const std::string path = dir.file("crawl.db");
        const CrawlDatabase db = open_store(path);
        store_session(db, "s1");
        const auto masked = AnalyzerOutput::from_masked_text(0, "complete_analysis", shown);
        EXPECT_TRUE(masked.urls_masked);
        way.store(db, sample_page("https://example.com/a"), masked);
        Connection raw = raw_connection(path);
        EXPECT_EQ(query_one(raw, "SELECT output_data FROM analyzer_outputs"), shown);
    }
}

// ---- Threads -----------------------------------------------------------------------------------

TEST(CrawlDatabaseThreads, SharedHandleGivesEachWriterItsOwnRowIds) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    store_session(db, "s1");
    constexpr int THREADS = 8;
    constexpr int PAGES = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([copy = db, t, &failures] {
            for (int i = 0; i < PAGES; ++i) {
                const std::string url = "https://example.com/" + std::to_string(t) + "/" + std::to_string(i);
                const auto page = copy.insert_page(sample_page(url), std::string("s1"));
                if (!page) {
                    ++failures;
                    continue;
                }
                // The row id must be this thread's page, not a neighbour's.
                if (!copy.insert_analyzer_output(AnalyzerOutput::create(*page, "url", url))) ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    const auto pages = db.get_pages_by_session("s1");
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), static_cast<std::size_t>(THREADS * PAGES));
    for (const auto& page : *pages) {
        const auto outputs = db.get_analyzer_outputs(*page.id);
        ASSERT_TRUE(outputs && outputs->size() == 1u) << page.url;
        EXPECT_EQ((*outputs)[0].output_data, "\"" + page.url + "\"");
    }
}

TEST(CrawlDatabaseThreads, TwoHandlesOnOneFileBothWrite) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase first = open_store(path);
    const CrawlDatabase second = open_store(path);
    store_session(first, "s1");
    std::atomic<int> failures{0};
    const auto write = [&failures](const CrawlDatabase& db, const std::string& prefix) {
        for (int i = 0; i < 200; ++i)
            if (!db.insert_page(sample_page(prefix + std::to_string(i)), std::string("s1"))) ++failures;
    };
    std::thread a(write, std::cref(first), "https://a.example/");
    std::thread b(write, std::cref(second), "https://b.example/");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(second.get_pages_by_session("s1")->size(), 400u);
}

// ---- The writer thread -------------------------------------------------------------------------

// Queued pages from many threads: each page's row and outputs land together under the row id its
// callback names, in the order each thread handed them over; a flush waits for all of them.
TEST(CrawlDatabaseWriter, QueuedPagesAreStoredWithTheirOutputsAndReported) {
    TempFolder dir;
    const CrawlDatabase db = open_store(dir.file("crawl.db"));
    store_session(db, "s1");
    constexpr int THREADS = 6;
    constexpr int PAGES = 60;
    std::mutex reported_mutex;
    std::map<std::string, std::int64_t> reported;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PAGES; ++i) {
                const std::string url = "https://example.com/" + std::to_string(t) + "/" + std::to_string(i);
                std::vector<AnalyzerOutput> outputs{AnalyzerOutput::create(0, "url", url),
                                                    AnalyzerOutput::create(0, "warnings", nlohmann::json::array())};
                db.queue_page_with_outputs(sample_page(url), std::string("s1"), std::move(outputs),
                                           [&, url](const PageStored& stored) {
                                               if (!stored.page_id || stored.output_error) ++failures;
                                               const std::lock_guard lock(reported_mutex);
                                               reported[url] = stored.page_id.value_or(-1);
                                           });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    db.flush();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(THREADS * PAGES));
    std::map<int, std::int64_t> last_of_thread;
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < PAGES; ++i) {
            const std::string url = "https://example.com/" + std::to_string(t) + "/" + std::to_string(i);
            const std::int64_t id = reported[url];
            EXPECT_GT(id, last_of_thread[t]) << url;
            last_of_thread[t] = id;
            const auto page = db.get_page(id);
            ASSERT_TRUE(page && *page) << url;
            EXPECT_EQ((*page)->url, url);
            const auto outputs = db.get_analyzer_outputs(id);
            ASSERT_TRUE(outputs && outputs->size() == 2u) << url;
            EXPECT_EQ((*outputs)[0].output_data, "\"" + url + "\"");
        }
    }
}

// A refused page reports its error and stores nothing, its neighbours in the batch are kept, and
// an output that cannot be stored is reported beside the row that stays.
TEST(CrawlDatabaseWriter, FailuresAreReportedPerPage) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    const CrawlDatabase db = open_store(path);
    store_session(db, "s1");
    Connection raw = raw_connection(path);
    // Refuses outputs of one name, as a full disk or a broken file might refuse any write.
    exec_script(raw, "CREATE TRIGGER refuse_bad BEFORE INSERT ON analyzer_outputs WHEN NEW.analyzer_name = 'bad' "
                     "BEGIN SELECT RAISE(ABORT, 'output refused'); END;");
    std::vector<PageStored> outcomes(3);
    const auto keep = [&outcomes](int i) { return [&outcomes, i](const PageStored& stored) { outcomes[i] = stored; }; };
    std::vector<AnalyzerOutput> bad_output{AnalyzerOutput::create(0, "bad", 1), AnalyzerOutput::create(0, "good", 2)};
    db.queue_page_with_outputs(sample_page("https://example.com/a"), std::string("s1"), {}, keep(0));
    db.queue_page_with_outputs(sample_page("https://example.com/b"), std::string("no-session"),
                               {AnalyzerOutput::create(0, "good", 1)}, keep(1));
    db.queue_page_with_outputs(sample_page("https://example.com/c"), std::string("s1"), std::move(bad_output), keep(2));
    db.flush();

    ASSERT_TRUE(outcomes[0].page_id);
    EXPECT_FALSE(outcomes[0].output_error);
    ASSERT_FALSE(outcomes[1].page_id);
    EXPECT_EQ(outcomes[1].page_id.error().message(), "FOREIGN KEY constraint failed");
    ASSERT_TRUE(outcomes[2].page_id);
    ASSERT_TRUE(outcomes[2].output_error);
    EXPECT_EQ(outcomes[2].output_error->message(), "output refused");
    EXPECT_EQ(query_rows(raw, "SELECT url FROM pages ORDER BY id"),
              (std::vector<std::string>{"https://example.com/a", "https://example.com/c"}));
    EXPECT_EQ(query_rows(raw, "SELECT analyzer_name FROM analyzer_outputs"), std::vector<std::string>{"good"});
}

// Releasing the last handle commits what is still queued before the file is closed.
TEST(CrawlDatabaseWriter, ReleasingTheStoreStoresWhatIsQueued) {
    TempFolder dir;
    const std::string path = dir.file("crawl.db");
    {
        const CrawlDatabase db = open_store(path);
        store_session(db, "s1");
        for (int i = 0; i < 50; ++i) {
            db.queue_page_with_outputs(sample_page("https://example.com/" + std::to_string(i)), std::string("s1"),
                                       {AnalyzerOutput::create(0, "url", i)});
        }
    }
    Connection raw = raw_connection(path);
    EXPECT_EQ(query_one(raw, "SELECT count(*) FROM pages"), "50");
    EXPECT_EQ(query_one(raw, "SELECT count(*) FROM analyzer_outputs"), "50");
}

// A file deleted or moved while open still takes writes; only the store's look at its path tells.
TEST(CrawlDatabaseFile, SaysWhenTheOpenFileWasDeletedOrMoved) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        bool moved;
    };
    const Case cases[] = {
        {"left alone", [](const std::string&) {}, false},
        {"deleted", [](const std::string& path) { std::remove(path.c_str()); }, true},
        {"renamed", [](const std::string& path) { std::rename(path.c_str(), (path + ".old").c_str()); }, true},
        {"replaced by another file",
         [](const std::string& path) {
             std::remove(path.c_str());
             std::ofstream(path) << "another";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.file("crawl.db");
        const CrawlDatabase db = open_store(path);
        store_session(db, "s1");
        c.change(path);
        EXPECT_EQ(db.file_has_moved(), c.moved);
        EXPECT_TRUE(db.update_crawl_metadata("s1", "2025-01-01T00:00:00Z", 1));
    }
    const auto memory = CrawlDatabase::create(":memory:");
    ASSERT_TRUE(memory);
    EXPECT_FALSE(memory->file_has_moved());
}

}  // namespace
}  // namespace sitelens::storage
