// A crawl killed with SIGKILL half-way: the test binary runs itself as the crawling child (a
// disabled test that only runs when asked for by name), kills it once pages are stored, and checks
// what a crash leaves: a database that opens with integrity intact, every stored page with its
// analysis, a session listed with the pages it stored, and a later crawl into the same file that
// works.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "hostile/hostile_crawl.h"
#include "support/local_server.h"

namespace {

using namespace std::chrono_literals;
using hostile::HostileCrawl;
using test_support::LocalServer;

constexpr const char* CHILD_URL = "QM_KILL_TEST_URL";
constexpr const char* CHILD_DB = "QM_KILL_TEST_DB";

class KilledCrawl : public HostileCrawl {};

// The first column of the first row of `sql`, as text; "" when there is none.
std::string query_text(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
            if (const auto* text = sqlite3_column_text(statement, 0)) out = reinterpret_cast<const char*>(text);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

long long query_number(const std::string& path, const std::string& sql) {
    const std::string text = query_text(path, sql);
    return text.empty() ? -1 : std::stoll(text);
}

// A site with no end: each page links to two more, answering after a short pause.
void serve_endless_tree(LocalServer& site) {
    site.server().Get(R"(/(?:p/(\d+))?)", [](const httplib::Request& req, httplib::Response& res) {
        const long long n = req.matches[1].length() ? std::stoll(req.matches[1]) : 0;
        std::this_thread::sleep_for(5ms);
        res.set_content(hostile::page("Page " + std::to_string(n), "<p>text of page " + std::to_string(n) +
                                                                       "</p><a href=\"/p/" + std::to_string(2 * n + 1) +
                                                                       "\">a</a><a href=\"/p/" + std::to_string(2 * n + 2) + "\">b</a>"),
                        "text/html");
    });
}

// The crawling child: runs only when the parent names it and sets its environment.
TEST(KilledCrawlChild, DISABLED_Crawl) {
    const char* url = std::getenv(CHILD_URL);
    const char* db = std::getenv(CHILD_DB);
    if (url == nullptr || db == nullptr) GTEST_SKIP();
    CrawlConfig* c = crawl_config_new(url);
    crawl_config_set_db_path(c, db);
    crawl_config_set_rate_limit(c, 0);
    crawl_config_set_concurrent_requests(c, 4);
    crawl(c);
    crawl_free(c);
}

TEST_F(KilledCrawl, DatabaseSurvivesAKilledCrawl) {
    LocalServer site;
    serve_endless_tree(site);
    site.serve_complete_llms_txt();
    site.start();

    // Set before the fork: between fork and exec the child may only make async-signal-safe calls.
    ::setenv(CHILD_URL, site.url("/").c_str(), 1);
    ::setenv(CHILD_DB, db_path_.c_str(), 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/proc/self/exe", "quillmark_tests", "--gtest_filter=KilledCrawlChild.DISABLED_Crawl",
                "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed once some pages are stored, while others are on their way.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    long long stored = 0;
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
        stored = query_number(db_path_, "SELECT count(*) FROM pages");
        if (stored >= 40) break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unsetenv(CHILD_URL);
    ::unsetenv(CHILD_DB);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended before it was killed";
    ASSERT_GE(stored, 40);

    EXPECT_EQ(query_text(db_path_, "PRAGMA integrity_check"), "ok");
    const long long pages = query_number(db_path_, "SELECT count(*) FROM pages");
    EXPECT_GE(pages, stored);
    EXPECT_EQ(query_number(db_path_, "SELECT count(*) FROM pages WHERE id NOT IN "
                                     "(SELECT page_id FROM analyzer_outputs WHERE analyzer_name = 'complete_analysis')"),
              0);
    const auto killed = read();
    ASSERT_TRUE(killed.session);
    // The killed crawl never wrote its end or its total; the list counts what it stored.
    const auto listed = [&] {
        char* text = list_all_crawls_ffi(db_path_.c_str());
        const auto list = nlohmann::json::parse(text != nullptr ? text : "null");
        free_string(text);
        return list;
    };
    auto sessions = listed();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0]["end_time"].is_null());
    EXPECT_EQ(sessions[0]["total_pages"], pages);

    // A later crawl into the same file.
    auto c = config(site.url("/"));
    const std::size_t limit = 10;
    crawl_config_set_max_pages(c, &limit);
    const auto later = run(c);
    ASSERT_TRUE(later.session);
    EXPECT_NE(*later.session, *killed.session);
    EXPECT_GE(later.pages.size(), 10u);
    for (const auto& [url, row] : later.pages) EXPECT_TRUE(analysed(url, *later.session)) << url;
    EXPECT_EQ(query_number(db_path_, "SELECT count(*) FROM crawl_metadata"), 2);
    sessions = listed();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0]["total_pages"], 10);
    EXPECT_EQ(sessions[1]["total_pages"], pages);
    EXPECT_EQ(query_text(db_path_, "PRAGMA integrity_check"), "ok");
}

}  // namespace
