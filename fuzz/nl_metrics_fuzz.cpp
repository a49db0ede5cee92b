// Feeds arbitrary questions to the metric-question planner against a small fixed crawl database:
// every question ends in an answer object or an error, the statements only ever read, and the
// file is never changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "nl_dispatcher/metrics_query.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/utils/utf8.h"

namespace nl = ffi::nl_dispatcher;
namespace fs = std::filesystem;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// The same id is spelled out inside the SQL rows below, so the two must change together; a
// question asked under it uses the session that owns the stored pages.
constexpr const char* SESSION = "67890abc-a1b2c3";

// The database, written once per process and removed at exit.
class FixedDatabase {
public:
    FixedDatabase() {
        // The process id in the folder name keeps fuzzer processes running side by side from
        // writing to each other's database.
        dir_ = fs::temp_directory_path() / ("qm_nl_metrics_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        path_ = (dir_ / "crawl.db").string();
        { check(sitelens::storage::CrawlDatabase::create(path_).has_value()); }
        auto db = sitelens::storage::Connection::open(path_);
        check(db.has_value());
        const char* rows[] = {
            "INSERT INTO crawl_metadata (crawl_session_id, start_url, start_time, app_version, crawl_config) VALUES "
            "('67890abc-a1b2c3', 'https://example.com/', '2026-01-02T10:00:00Z', '26.11.9', '{}')",
            "INSERT INTO pages (id, url, html_content, request_headers, response_headers, status_code, crawl_timestamp, "
            "crawl_config, app_version, crawl_session_id) VALUES "
            "(1, 'https://example.com/', '', '{}', '{}', 200, 't', '{}', 'v', '67890abc-a1b2c3'),"
            "(2, 'https://example.com/blog/pricing', '', '{}', '{}', 404, 't', '{}', 'v', '67890abc-a1b2c3')",
            "INSERT INTO analyzer_outputs (page_id, analyzer_name, output_data, created_at) VALUES "
            "(1, 'complete_analysis', '{\"ttfb_millis\":120,\"warnings\":[{\"severity\":\"critical\"}],"
            "\"web_vitals_score\":90.0}', 't'), (2, 'warnings', '[]', 't')",
            "INSERT INTO page_vectors (url, title, vector, word_count, crawl_session_id, ngrams_2, ngrams_3, "
            "created_at) VALUES ('https://example.com/blog/pricing', 'Pricing plans', '[]', 40, '67890abc-a1b2c3', "
            "'{}', '{}', 't')",
        };
        // Statements run in array order: the session row goes in first, and pages 1 and 2 exist
        // before the analyzer rows that refer to them.
        for (const char* sql : rows) check(db->execute(sql).has_value());
        // Measured after the last insert, as the baseline that each input's closing check compares
        // against.
        size_ = fs::file_size(path_);
    }
    ~FixedDatabase() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const std::string& path() const { return path_; }
    std::uintmax_t size() const { return size_; }

private:
    fs::path dir_;
    std::string path_;
    std::uintmax_t size_ = 0;
};

// Gives the planner an error where it asks for an embedder, so results don't depend on a model
// being installed on the machine.
sitelens::Result<nl::EmbedText> no_model() { return sitelens::fail("semantic model not installed"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and reused by later ones, so the cost of creating and filling the
    // database is paid once.
    static const FixedDatabase database;
    static nl::TopicEmbeddingCache cache;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string question = sitelens::utf8::is_valid(raw) ? raw : sitelens::utf8::decode_lossy(raw);
    // A few conversations, so directives and follow-ups meet each other.
    const std::string session = size % 3 == 0 ? SESSION : "conversation-" + std::to_string(size % 5);

    // The input length picks both the session and the boolean flag: 6 bytes give SESSION with
    // true, 9 bytes SESSION with false, 7 bytes conversation-2 with false.
    const auto answer = nl::query_crawl_metrics(database.path(), session, question, size % 2 == 0, {no_model, &cache});
    if (answer) {
        check(answer->is_object() && answer->contains("metric") && answer->contains("query"));
        // The echo is compared with the repaired text, not the raw bytes, because the repaired
        // text is what the planner was given.
        check((*answer)["query"] == question);
    } else {
        check(!answer.error().display().empty());
    }
    // Runs after answers and errors alike, so a question that fails is also held to leaving the
    // file's size as it was.
    check(fs::file_size(database.path()) == database.size());
    return 0;
}
