// A crawl database in a fresh temp folder, filled row by row through CrawlDatabase the way a crawl
// stores a session, with analyzer outputs given as the exact stored texts (so a test can store
// text that is not JSON). Removed with the folder when the test ends.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/output/page_list.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/crawl_database.h"
#include "../storage/temp_folder.h"

namespace sitelens::output::testing {

struct StoredOutput {
    std::string analyzer_name;
    std::string output_data;
};

struct StoredPage {
    StoredPage(std::string url, std::string crawl_timestamp, std::vector<StoredOutput> outputs,
               std::int32_t status_code = 200, std::optional<std::string> redirected_to = std::nullopt)
        : url(std::move(url)),
          crawl_timestamp(std::move(crawl_timestamp)),
          outputs(std::move(outputs)),
          status_code(status_code),
          redirected_to(std::move(redirected_to)) {}

    std::string url;
    std::string crawl_timestamp;
    std::vector<StoredOutput> outputs;
    std::int32_t status_code;
    std::optional<std::string> redirected_to;
    std::string html = "<html><head><title>Stored</title></head><body></body></html>";
    std::optional<std::string> outgoing_links = "[]";
};

class ReportFixture {
public:
    ReportFixture() : db_path_(folder_.file("crawl.db")) {
        auto db = storage::CrawlDatabase::create(db_path_);
        EXPECT_TRUE(db) << db.error().message();
        database_.emplace(std::move(*db));
    }

    const std::string& db_path() const { return db_path_; }
    const std::filesystem::path& folder() const { return folder_.path(); }
    std::string file(const std::string& name) const { return folder_.file(name); }
    const storage::CrawlDatabase& database() const { return *database_; }

    void add_session(const std::string& session_id, const std::string& start_url,
                     const std::string& start_time = "2025-01-01T00:00:00Z", const std::string& config = "{}") {
        auto metadata = storage::CrawlMetadata::create(session_id, start_url, "26.11.9", config);
        metadata.start_time = start_time;
        const auto row = database_->insert_crawl_metadata(metadata);
        EXPECT_TRUE(row) << row.error().message();
    }

    std::int64_t add_page(const std::string& session_id, const StoredPage& stored) {
        auto page = storage::PageData::create(stored.url, stored.html, {}, {{"content-type", "text/html"}},
                                              stored.status_code, "{}", "26.11.9", stored.redirected_to, stored.outgoing_links,
                                              std::nullopt);
        page.crawl_timestamp = stored.crawl_timestamp;
        const auto id = database_->insert_page(page, session_id);
        EXPECT_TRUE(id) << id.error().message();
        for (const auto& output : stored.outputs) {
            storage::AnalyzerOutput row;
            row.page_id = *id;
            row.analyzer_name = output.analyzer_name;
            row.output_data = output.output_data;
            row.created_at = stored.crawl_timestamp;
            const auto inserted = database_->insert_analyzer_output(row);
            EXPECT_TRUE(inserted) << inserted.error().message();
        }
        return *id;
    }

    void add_page_vector(const std::string& session_id, const std::string& url, const std::string& title,
                         std::vector<float> vector) const {
        const auto row = database_->insert_page_vector(
            storage::PageVectorData::create(url, title, std::move(vector), 0, {}, {}, session_id));
        EXPECT_TRUE(row) << row.error().message();
    }

    // For rows the library reads but never writes, such as search-snippet rows.
    void execute_sql(const std::string& sql) const {
        auto connection = storage::Connection::open(db_path_);
        ASSERT_TRUE(connection) << connection.error().message();
        const auto done = connection->execute(sql);
        EXPECT_TRUE(done) << done.error().message();
    }

    // Two snippet rows of the session, the second with a comma, quotes and a line break to quote.
    void add_serp_rows(const std::string& session_id) const {
        execute_sql(
            "INSERT INTO serp_analysis (session_id, url, title, title_length, title_pixel_width, title_truncated, "
            "meta_description, description_length, description_pixel_width, description_truncated, og_title, "
            "og_description, twitter_title, twitter_description, issues, search_engine, timestamp) VALUES "
            "('" + session_id + "', 'https://shop.test/', 'Shop', 4, 37.5, 0, NULL, 0, 0.1, 1, 'OG', NULL, NULL, "
            "'TW', '[\"TitleTooShort\",\"DescriptionMissing\"]', 'google', '2025-01-01T00:00:00+00:00'), "
            "('" + session_id + "', 'https://shop.test/b', 'Say \"hi\", twice', 17, 120, 0, 'Line one' || char(10) || "
            "'two', 12, 80.25, 0, NULL, NULL, NULL, NULL, '[]', NULL, 't2')");
    }

    PageList pages(const std::string& session_id) const {
        auto list = PageList::load(*database_, session_id);
        EXPECT_TRUE(list) << list.error().message();
        return std::move(*list);
    }

private:
    storage::testing::TempFolder folder_;
    std::string db_path_;
    std::optional<storage::CrawlDatabase> database_;
};

// A small session of the shape a crawl stores, as the golden report files show it:
// - the home page: "complete_analysis" written with its keys out of order and with spaces, holding
//   n-gram tables and three findings (one without "severity"), the "warnings" list, and an output
//   with a stray character after its JSON value;
// - a page blocked by robots.txt: only a "warnings" list;
// - a redirect whose analysis hides its numbers one level down and spells a severity "HIGH".
inline constexpr const char* GOLDEN_SESSION = "690b9b80-4d98cf";

inline void add_golden_session(ReportFixture& fixture) {
    fixture.add_session(GOLDEN_SESSION, "https://shop.test/");
    const std::string home_findings =
        R"([{"message":"Title is too short","key":"meta.title_too_short","link":null,"severity":"high"},)"
        R"({"message":"Thin content","key":"content.too_short","link":"https://help.example/thin","severity":"low"},)"
        R"({"message":"Script without integrity","key":"security.cdn_missing_integrity","link":null}])";
    fixture.add_page(GOLDEN_SESSION,
                     {"https://shop.test/",
                      "2025-01-01T00:00:01Z",
                      {{"complete_analysis",
                        R"({"url": "https://shop.test/", "title": "Shop", "ttfb_millis": 120, )"
                        R"("web_vitals_score": 87.5, "total_word_count": 250, "headings": {"h1": ["Shop"]}, )"
                        R"("ngrams_1": {"shop": 3, "now": 1}, "ngrams_2": {"shop now": 1}, "ngrams_3": null, )"
                        R"("warnings": )" + home_findings + "}\n"},
                       {"warnings", home_findings},
                       {"zz_note", R"({"a":1} x)"}}});
    fixture.add_page(GOLDEN_SESSION,
                     {"https://shop.test/private/",
                      "2025-01-01T00:00:02Z",
                      {{"warnings",
                        R"([{"message":"Blocked by robots.txt","key":"crawl.blocked_by_robots","link":null,"severity":"medium"}])"}},
                      0});
    fixture.add_page(GOLDEN_SESSION,
                     {"https://shop.test/old",
                      "2025-01-01T00:00:03Z",
                      {{"complete_analysis",
                        R"({"b": 2, "a": 1.0, "ttfb_millis": null, "vitals": {"web_vitals_score": 12.0}, )"
                        R"("warnings": [{"message":"Loud","key":"meta.loud","link":null,"severity":"HIGH"}]})"},
                       {"field_vitals", R"({"lcp_ms": 2100.0, "cls": 1e-7})"}},
                      301,
                      "https://shop.test/new"});
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string golden(const std::string& name) {
    return read_file(std::string(QM_TEST_DATA_DIR) + "/output/" + name);
}

}  // namespace sitelens::output::testing
