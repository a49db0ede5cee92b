// Session ids, and the session's rows in a real crawl database at the start and end of a crawl.
#include "sitelens/crawler/crawler_state/storage.h"

#include <sqlite3.h>

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/storage/temp_folder.h"
#include "support/log_capture.h"

namespace sitelens::crawler::crawler_state {
namespace {

using test_support::LogCapture;

// Runs SQL on the file with the plain SQLite API, beside the store's own connection.
void exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // ASSERT_EQ returns from this helper only, so a failed open does not stop the test that called
    // it.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // On success error is still null, and sqlite3_free does nothing with a null pointer.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Gives one text per segment row, such as blog=/blog/@6553f100-3fa2c1, in id order so that the
// rows can be compared with the configured rules in sequence. It uses EXPECT because gtest's
// ASSERT macros need a function that returns void.
std::vector<std::string> segment_rows(const std::string& path) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name || '=' || rule || '@' || crawl_session_id FROM segments ORDER BY id", -1, &statement,
                       nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    // The statement has to go first: sqlite3_close refuses to close a connection that still has a
    // prepared statement.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

TEST(SessionId, HexSecondsThenSixHexDigitsOfAUuid) {
    // 1'700'000'000 is 6553f100 in hex, and only the first six digits of the UUID follow the dash.
    // The next case shows that the seconds are not padded: 15 is just f.
    EXPECT_EQ(storage::format_session_id(1'700'000'000, "3fa2c1d4e5f60718293a4b5c6d7e8f90"), "6553f100-3fa2c1");
    EXPECT_EQ(storage::format_session_id(15, "abcdef0123456789abcdef0123456789"), "f-abcdef");

    // The clock is read on both sides of the call, so the seconds in the id must lie between the
    // two readings. Both ends are included, since the three often fall in the same second.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string id = storage::new_session_id();
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Stops here on a mismatch, because std::stoll below throws when it finds no hex digits to
    // read.
    ASSERT_TRUE(std::regex_match(id, std::regex("[1-9a-f][0-9a-f]*-[0-9a-f]{6}"))) << id;
    const auto seconds = std::stoll(id.substr(0, id.find('-')), nullptr, 16);
    EXPECT_GE(seconds, before.count());
    EXPECT_LE(seconds, after.count());
    // Two ids made in a row mostly share their seconds, so it is the six digits after the dash
    // that keep them apart.
    EXPECT_NE(storage::new_session_id(), storage::new_session_id());
}

TEST(SessionStorage, InitializeWritesSessionAndSegmentRowsThenFinalizeCloses) {
    sitelens::storage::testing::TempFolder folder;
    const std::string path = folder.file("crawl.db");
    auto config = crawl_config::CrawlConfig::with_url("https://a.test/");
    config.segments = {{"blog", "/blog/"}, {"docs", "/docs/"}};
    config.max_pages = 25;
    const auto state = CrawlerState::create(config, {});

    LogCapture log;
    ASSERT_TRUE(state.initialize_database("https://a.test/", path));
    const auto id = state.get_session_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(log.count(i18n::tf("log.database_initialized", {{"session", *id}, {"path", path}})), 1u);

    const auto database = *state.db->read();
    ASSERT_TRUE(database);
    auto row = database->get_crawl_metadata(*id);
    // Two checks in one: the query succeeded, and it found a row for this session.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->start_url, "https://a.test/");
    EXPECT_EQ((*row)->app_version, "26.11.9");
    EXPECT_EQ((*row)->crawl_config, state.session_settings_text());
    EXPECT_EQ((*row)->end_time, std::nullopt);
    EXPECT_EQ(segment_rows(path), (std::vector<std::string>{"blog=/blog/@" + *id, "docs=/docs/@" + *id}));

    // The page total comes from the size of the state's page list, so three empty entries stand
    // for three crawled pages.
    state.pages->write()->resize(3);
    ASSERT_TRUE(state.finalize_database());
    EXPECT_EQ(log.count(i18n::tf("log.database_finalized", {{"session", *id}, {"pages", "3"}})), 1u);
    row = database->get_crawl_metadata(*id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->total_pages, 3);
    ASSERT_TRUE((*row)->end_time);
    // Equal times are accepted, as the session may start and end within the same clock tick.
    EXPECT_GE(*(*row)->end_time, (*row)->start_time);
}

TEST(SessionStorage, FinalizeWithoutDatabaseOnlyLogs) {
    sitelens::storage::testing::TempFolder folder;
    const auto state = CrawlerState::create(crawl_config::CrawlConfig::with_url("https://a.test/"), {});
    LogCapture log;
    // SQLite creates a missing file but not missing folders, so the open fails and the state keeps
    // neither a database nor a session id.
    EXPECT_FALSE(state.initialize_database("https://a.test/", folder.file("no/such/folder/crawl.db")));
    EXPECT_EQ(*state.db->read(), std::nullopt);
    EXPECT_EQ(state.get_session_id(), std::nullopt);
    // Ending a crawl that has no database counts as success and leaves one log line.
    EXPECT_TRUE(state.finalize_database());
    EXPECT_EQ(log.count(i18n::t("log.database_not_used")), 1u);
}

TEST(SessionStorage, FailedSegmentInsertLeavesEarlierRowsAndNoStorage) {
    sitelens::storage::testing::TempFolder folder;
    const std::string path = folder.file("crawl.db");
    // Creates the tables first, since the trigger below needs the segments table to exist.
    ASSERT_TRUE(sitelens::storage::CrawlDatabase::create(path));
    // RAISE(ABORT) undoes only the insert that fired the trigger, so the row of the first segment
    // stays in the table.
    exec(path,
         "CREATE TRIGGER refuse_second BEFORE INSERT ON segments WHEN NEW.name = 'second' "
         "BEGIN SELECT RAISE(ABORT, 'segment refused'); END;");
    auto config = crawl_config::CrawlConfig::with_url("https://a.test/");
    config.segments = {{"first", "/a/"}, {"second", "/b/"}};
    const auto state = CrawlerState::create(config, {});

    const auto result = state.initialize_database("https://a.test/", path);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("segment refused"), std::string::npos) << result.error().display();
    EXPECT_EQ(*state.db->read(), std::nullopt);
    EXPECT_EQ(state.get_session_id(), std::nullopt);
    const auto rows = segment_rows(path);
    ASSERT_EQ(rows.size(), 1u);
    // Only the nine characters of first=/a/ are compared: the session id after them is not known
    // here, because the failed start left none in the state.
    EXPECT_EQ(rows[0].substr(0, 9), "first=/a/");
    auto database = sitelens::storage::CrawlDatabase::create(path);
    ASSERT_TRUE(database);
    const auto sessions = database->get_all_crawl_sessions();
    ASSERT_TRUE(sessions);
    // The session's own row also outlives the failure, although the state never took up the
    // database.
    EXPECT_EQ(sessions->size(), 1u);
}

}  // namespace
}  // namespace sitelens::crawler::crawler_state
