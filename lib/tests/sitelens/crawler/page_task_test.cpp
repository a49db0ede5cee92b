// The page task in whole crawls against a local server: external URLs whose names do not resolve
// get the record their failing tries give, and each name is asked of the resolver once in the
// crawl, however many pages and URLs lead to it; an analysis the store refuses is reported; memory
// running out on a link-check thread ends the crawl.
#include "sitelens/crawler/page_task.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/crawler/factory.h"
#include "sitelens/crawler/robots_cache.h"
#include "sitelens/http/client.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/log/log.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/storage/temp_folder.h"
#include "support/local_server.h"
#include "support/log_capture.h"

namespace sitelens::crawler::crawler_state {
namespace {

using test_support::LocalServer;
using test_support::LogCapture;

constexpr int HOSTS = 3;
constexpr int LINKS_PER_PAGE = 24;

std::string host_of(int link) { return "gone-" + std::to_string(link % HOSTS) + ".invalid"; }

// Page `page`'s links: its own paths on the three names, in turn.
std::vector<std::string> external_links(int page) {
    std::vector<std::string> links;
    for (int i = 0; i < LINKS_PER_PAGE; ++i) {
        links.push_back("http://" + host_of(i) + "/p" + std::to_string(page) + "/" + std::to_string(i));
    }
    return links;
}

std::string html_with(const std::vector<std::string>& links, const std::string& more) {
    std::string body = "<!DOCTYPE html><html lang=\"en\"><head><title>Links</title></head><body><p>";
    for (const auto& link : links) body += "<a href=\"" + link + "\">x</a> ";
    return body + more + "</p></body></html>";
}

TEST(PageTask, ExternalUrlsOfNamesThatDoNotResolveFailOnceEachWithTheResolversError) {
    // What one try at such a name gives, as a client on its own learns it.
    std::map<std::string, std::string> refusal;
    const auto plain = http::Client::build({});
    ASSERT_TRUE(plain);
    for (int h = 0; h < HOSTS; ++h) {
        const auto tried = plain->send(http::Request::head("http://" + host_of(h) + "/"));
        ASSERT_FALSE(tried);
        ASSERT_EQ(http::error_kind(tried.error()), http::ErrorKind::Dns) << tried.error().display();
        refusal[host_of(h)] = tried.error().display();
    }

    // Two pages, each linking to paths of its own on the same three names.
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(html_with(external_links(0), "<a href=\"/second\">next</a>"), "text/html");
    });
    site.server().Get("/second", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(html_with(external_links(1), ""), "text/html");
    });
    site.start();

    storage::testing::TempFolder folder;
    const std::string db_path = folder.file("crawl.db");
    auto config = crawl_config::CrawlConfig::with_url(site.url("/"));
    config.ignore_robots = true;
    config.rate_limit = 0;
    config.concurrent_requests = 4;
    config.disable_external_links = false;
    config.db_path = db_path;
    const Crawler crawler = Crawler::create(config, {});
    const CrawlerState& state = crawler.state();
    ASSERT_TRUE(state.initialize_database(site.url("/"), db_path));
    LogCapture log;
    runtime::Runtime runtime({.worker_threads = 4});
    ASSERT_TRUE(crawler.crawl(runtime, site.url("/")));
    (*state.db->read())->flush();

    // The site is reached by address; the three names are all the resolver was asked.
    ASSERT_TRUE(state.link_checks);
    EXPECT_EQ(state.link_checks->unresolved_hosts()->lookups(), static_cast<std::size_t>(HOSTS));

    // Every external URL: one record naming it and the resolver's refusal of its name, and no row.
    const auto database = storage::CrawlDatabase::create(db_path);
    ASSERT_TRUE(database);
    const auto rows = database->get_pages_by_session(**state.session_id->read());
    ASSERT_TRUE(rows);
    std::map<std::string, std::int64_t> stored;
    for (const auto& row : *rows) stored.emplace(row.url, *row.id);
    EXPECT_EQ(stored.size(), 2u);
    for (int page = 0; page < 2; ++page) {
        const auto links = external_links(page);
        for (int i = 0; i < LINKS_PER_PAGE; ++i) {
            const std::string& url = links[i];
            const std::string text = "Network request failed for " + url + " after retries: " + refusal.at(host_of(i));
            EXPECT_EQ(log.count(i18n::tf("log.page_analysis_error", {{"url", url}, {"error", text}})), 1u) << url;
            EXPECT_EQ(log.count_containing(url + " after retries"), 1u) << url;
            EXPECT_FALSE(stored.contains(url)) << url;
        }
    }

    // Each page's link check: its first ten links, each failing with the resolver's refusal.
    for (const auto& [path, page] : std::map<std::string, int>{{"/", 0}, {"/second", 1}}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(stored.contains(site.url(path)));
        const auto outputs = database->get_analyzer_outputs(stored.at(site.url(path)));
        ASSERT_TRUE(outputs);
        std::vector<std::string> failures;
        for (const auto& output : *outputs) {
            if (output.analyzer_name != "warnings") continue;
            for (const auto& warning : nlohmann::json::parse(output.output_data)) {
                if (warning.value("key", "") == "external_link.access_failed") failures.push_back(warning.at("message").get<std::string>());
            }
        }
        std::vector<std::string> expected;
        const auto links = external_links(page);
        for (int i = 0; i < 10; ++i) {
            expected.push_back("Failed to access external link: " + links[i] + ". Error: " + refusal.at(host_of(i)));
        }
        EXPECT_EQ(failures, expected);
    }
}

// A page whose analysis the store refuses keeps its row and the outputs the store took, and an
// error line names the page and the store's reason.
TEST(PageTask, AnalysisTheStoreRefusesIsReportedWithThePageAndTheReason) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(html_with({}, "<img src=\"a.png\">"), "text/html");
    });
    site.start();

    storage::testing::TempFolder folder;
    const std::string db_path = folder.file("crawl.db");
    ASSERT_TRUE(storage::CrawlDatabase::create(db_path));
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_path.c_str(), &raw), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(raw,
                               "CREATE TRIGGER refuse_analysis BEFORE INSERT ON analyzer_outputs "
                               "WHEN NEW.analyzer_name = 'complete_analysis' "
                               "BEGIN SELECT RAISE(ABORT, 'analysis refused'); END;",
                               nullptr, nullptr, &error),
                  SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(raw);
    }
    auto config = crawl_config::CrawlConfig::with_url(site.url("/"));
    config.ignore_robots = true;
    config.rate_limit = 0;
    config.db_path = db_path;
    const Crawler crawler = Crawler::create(config, {});
    const CrawlerState& state = crawler.state();
    ASSERT_TRUE(state.initialize_database(site.url("/"), db_path));
    LogCapture log;
    runtime::Runtime runtime({.worker_threads = 2});
    ASSERT_TRUE(crawler.crawl(runtime, site.url("/")));
    (*state.db->read())->flush();

    const auto database = storage::CrawlDatabase::create(db_path);
    ASSERT_TRUE(database);
    const auto rows = database->get_pages_by_session(**state.session_id->read());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const auto outputs = database->get_analyzer_outputs(*(*rows)[0].id);
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 1u);
    EXPECT_EQ((*outputs)[0].analyzer_name, "warnings");
    const std::string reason = "The analysis could not be stored: analysis refused";
    EXPECT_EQ(log.count(i18n::tf("log.database_error", {{"url", site.url("/")}, {"error", reason}})), 1u);
}

// A host callback that throws std::bad_alloc at the first line holding `g_line_to_fail`, as the
// allocation of the work that logs it would, on whichever thread logs it.
std::mutex g_line_mutex;
std::string g_line_to_fail;
bool g_line_failed = false;
void throw_at_line(const char* text) {
    std::lock_guard lock(g_line_mutex);
    if (!g_line_failed && std::string_view(text).find(g_line_to_fail) != std::string_view::npos) {
        g_line_failed = true;
        throw std::bad_alloc();
    }
}

// Memory that runs out on a link-check thread, in the store of a page that waited for its link
// checks or in an external URL's check, ends the crawl as it does in a page task, and the crawl
// waits for nothing afterwards.
TEST(PageTask, RunningOutOfMemoryOnALinkCheckThreadEndsTheCrawl) {
    LocalServer site;
    // The link's check answers once the page that waits for it has been fed back: /next is asked
    // for only then.
    std::mutex mutex;
    std::condition_variable changed;
    bool next_asked = false;
    site.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return next_asked; });
        res.set_content("ok", "text/plain");
    });
    site.server().Get("/next", [&](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            next_asked = true;
        }
        changed.notify_all();
        res.set_content(html_with({}, "next"), "text/html");
    });
    std::string start_page;  // written before the crawl starts
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(start_page, "text/html");
    });
    site.start();
    // The same server by name is another site.
    const std::string other_site = "http://localhost:" + std::to_string(site.port());

    const struct {
        const char* name;
        std::vector<std::string> links;
        std::string fail_at;
    } cases[] = {
        // Without a database, a page's store says so: that line stands for its allocations.
        {"a page's deferred store", {other_site + "/slow", "/next"},
         i18n::tf("log.database_not_initialized", {{"url", site.url("/")}})},
        {"an external URL's check", {"http://localhost:1/closed"},
         "Network request failed for http://localhost:1/closed after retries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_page = html_with(c.links, "start");
        next_asked = false;
        auto config = crawl_config::CrawlConfig::with_url(site.url("/"));
        config.ignore_robots = true;
        config.rate_limit = 0;
        config.concurrent_requests = 2;
        config.db_path.reset();
        const Crawler crawler = Crawler::create(config, {});
        const CrawlerState& state = crawler.state();
        {
            std::lock_guard lock(g_line_mutex);
            g_line_to_fail = c.fail_at;
            g_line_failed = false;
        }
        log::set_log_callback(throw_at_line);
        runtime::Runtime runtime({.worker_threads = 2});

        EXPECT_THROW((void)crawler.crawl(runtime, site.url("/")), std::bad_alloc);
        log::set_log_callback(nullptr);

        std::lock_guard lock(g_line_mutex);
        EXPECT_TRUE(g_line_failed);
        EXPECT_EQ(state.in_flight->load(), 0u);
        ASSERT_TRUE(state.link_checks);
        EXPECT_EQ(state.link_checks->pages_waiting().load(), 0u);
    }
}

// A URL of an origin whose rules the robots cache did not keep is not crawled, and not recorded
// as refused by robots.txt either: no request for it, no blocked row, no "disallowed" line; the
// cache's one warning names the origin.
TEST(PageTask, UrlsOfAnOriginWhoseRulesAreNotKeptAreNotCrawledNorRecordedAsBlocked) {
    std::mutex mutex;
    std::map<std::string, int> requests;
    LocalServer site;
    site.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex);
        ++requests[req.method + " " + req.path];
        return httplib::Server::HandlerResponse::Unhandled;
    });
    site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nDisallow: /private\n", "text/plain");
    });
    site.server().Get("/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(html_with({}, "text"), "text/html");
    });
    site.start();

    storage::testing::TempFolder folder;
    const std::string db_path = folder.file("crawl.db");
    auto config = crawl_config::CrawlConfig::with_url(site.url("/"));
    config.rate_limit = 0;
    config.db_path = db_path;
    CrawlerState state = CrawlerState::create(config, {});
    // Room to remember the origin, none for its rules.
    state.robots_cache = std::make_shared<robots::RobotsCache>(config.user_agent, false, robots::ROBOTS_TIMEOUT, 300);
    ASSERT_TRUE(state.initialize_database(site.url("/"), db_path));
    auto client = http::Client::build({});
    ASSERT_TRUE(client);
    LogCapture log;
    runtime::Runtime runtime({.worker_threads = 1});
    for (const std::string path : {"/page", "/private"}) {
        const auto outcome = process_url(state, runtime, site.url(path), *client, request_fetcher(*client));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->page, nullptr);
    }
    (*state.db->read())->flush();

    EXPECT_EQ(requests, (std::map<std::string, int>{{"GET /robots.txt", 1}}));
    EXPECT_EQ(log.count_containing("disallowed by robots.txt"), 0u);
    EXPECT_EQ(log.count_containing("robots.txt at " + site.url("/robots.txt") + " is not kept"), 1u);
    const auto database = storage::CrawlDatabase::create(db_path);
    ASSERT_TRUE(database);
    const auto rows = database->get_pages_by_session(**state.session_id->read());
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

}  // namespace
}  // namespace sitelens::crawler::crawler_state
