// Whole crawls of a site whose pages link to many other sites that answer slowly: every external
// URL is asked once per crawl (by the pages' link checks and the crawl's own HEAD together), the
// checks run side by side, a page's links reach the crawl before its checks end, and the stored
// rows and findings are those of a crawl that checked one link after the other. The other sites
// are servers on other loopback addresses (127.0.0.2 and up); the site itself is reached as
// "localhost", so they count as other sites for the link checks too.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/storage/crawl_database.h"
#include "support/local_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sitelens::storage::CrawlDatabase;
using test_support::LocalServer;

constexpr int HOSTS = 40;
constexpr auto ANSWER_DELAY = 1s;

// One "other site": a server on its own loopback address that answers every request after a
// second (404 for paths under /gone/, else 200) and counts what it was asked.
class SlowSite {
public:
    explicit SlowSite(std::string address) : address_(std::move(address)) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            const int now = ++running();
            {
                std::lock_guard lock(mutex_);
                ++requests_[req.method + " " + req.path];
                most_at_once() = std::max(most_at_once().load(), now);
            }
            // No answer before the start page's last link was fetched (or ten seconds passed), so a
            // crawl that holds a page's links until its checks end shows here, however slow the
            // machine.
            for (int i = 0; i < 2000 && !released(); ++i) std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(ANSWER_DELAY);
            --running();
            answered() = true;
            res.status = req.path.starts_with("/gone/") ? 404 : 200;
        });
        port_ = server_.bind_to_any_port(address_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~SlowSite() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }
    std::map<std::string, int> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool bound() const { return port_ > 0; }

    // Across all sites: requests being answered now, the most at once, whether any was answered.
    static std::atomic<int>& running() {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<int>& most_at_once() {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<bool>& answered() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<bool>& released() {
        static std::atomic<bool> flag{false};
        return flag;
    }

private:
    std::string address_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, int> requests_;
};

std::string linking_page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1><p>" + body + "</p></body></html>";
}

class ExternalLinksCrawlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_extcrawl_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_path_ = (dir_ / "crawl.db").string();
        SlowSite::running() = 0;
        SlowSite::most_at_once() = 0;
        SlowSite::answered() = false;
        SlowSite::released() = false;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string db_path_;
};

TEST_F(ExternalLinksCrawlTest, FortySlowSitesAreEachAskedOnceAndSideBySide) {
    std::vector<std::unique_ptr<SlowSite>> sites;
    for (int i = 0; i < HOSTS; ++i) {
        sites.push_back(std::make_unique<SlowSite>("127.0.0." + std::to_string(i + 2)));
        ASSERT_TRUE(sites.back()->bound()) << "could not bind 127.0.0." << i + 2;
    }
    // Every page links to every site, each page starting the list elsewhere, so the first ten
    // (the ones a page checks) differ from page to page and every site is checked by some page.
    const auto external_links = [&](int start) {
        std::string body;
        for (int i = 0; i < HOSTS; ++i) {
            const int site = (start + i) % HOSTS;
            const std::string path = site == 0 ? "/gone/0" : "/page/" + std::to_string(site);
            body += "<a href=\"" + sites[site]->url(path) + "\">site " + std::to_string(site) + "</a> ";
        }
        return body;
    };
    std::atomic<bool> first_page_before_any_answer{false};
    LocalServer site;
    // cpp-httplib gives each open connection a thread of a small pool: a connection kept open for
    // reuse would hold one, and the crawl's next connections would wait for the pool, not for us.
    site.server().set_keep_alive_max_count(1);
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        std::string body = external_links(0);
        for (int p = 1; p <= 8; ++p) body += "<a href=\"/p" + std::to_string(p) + "\">p</a> ";
        res.set_content(linking_page("Home", body), "text/html");
    });
    site.server().Get(R"(/p(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" && req.matches[1] == "8") {
            first_page_before_any_answer = !SlowSite::answered();
            SlowSite::released() = true;
        }
        res.set_content(linking_page("Page " + std::string(req.matches[1]), external_links(std::stoi(req.matches[1]) * 5)), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    CrawlConfig* c = crawl_config_new(("http://localhost:" + std::to_string(site.port()) + "/").c_str());
    crawl_config_set_db_path(c, db_path_.c_str());
    crawl_config_set_rate_limit(c, 0);
    crawl_config_set_concurrent_requests(c, 16);
    const auto started = std::chrono::steady_clock::now();
    crawl(c);
    const auto took = std::chrono::steady_clock::now() - started;
    crawl_free(c);
    std::cout << "[ figures  ] crawl of 9 pages linking to " << HOSTS << " sites answering after 1 s: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;

    // Each external URL: one request in the whole crawl (its HEAD; all answer HEAD, so no GET).
    for (int i = 0; i < HOSTS; ++i) {
        SCOPED_TRACE(sites[i]->url("/"));
        const std::string path = i == 0 ? "/gone/0" : "/page/" + std::to_string(i);
        EXPECT_EQ(sites[i]->requests(), (std::map<std::string, int>{{"HEAD " + path, 1}}));
    }
    EXPECT_GE(SlowSite::most_at_once().load(), 2);
    EXPECT_LE(SlowSite::most_at_once().load(), 16);
    // The pages the start page links to were fetched while its checks still waited for answers.
    EXPECT_TRUE(first_page_before_any_answer.load());

    auto db = CrawlDatabase::create(db_path_);
    ASSERT_TRUE(db);
    const auto sessions = db->get_all_crawl_sessions();
    ASSERT_TRUE(sessions && !sessions->empty());
    const auto session = sessions->front().crawl_session_id;
    EXPECT_EQ(sessions->front().total_pages, 9);
    const auto rows = db->get_pages_by_session(session);
    ASSERT_TRUE(rows);
    std::map<std::string, sitelens::storage::PageData> by_url;
    for (const auto& row : *rows) by_url.emplace(row.url, row);
    EXPECT_EQ(by_url.size(), 9u + HOSTS);
    for (int i = 0; i < HOSTS; ++i) {
        const std::string url = sites[i]->url(i == 0 ? "/gone/0" : "/page/" + std::to_string(i));
        ASSERT_TRUE(by_url.contains(url)) << url;
        EXPECT_EQ(by_url.at(url).status_code, i == 0 ? 404 : 200) << url;
        EXPECT_EQ(by_url.at(url).html_content, "");
        EXPECT_EQ(by_url.at(url).crawl_config, R"({"concurrent_requests":16,"disable_external_links":false})");
    }

    // Each page's stored findings hold its own checks' finding, once: the start page checks site 0
    // (404), page 8 checks sites 40-49 mod 40 (site 0 again), page 1 checks sites 5-14 (none).
    const auto link_findings = [&](const std::string& path) {
        const auto row = by_url.at("http://localhost:" + std::to_string(site.port()) + path);
        std::vector<std::string> found;
        const auto outputs = db->get_analyzer_outputs(*row.id);
        EXPECT_TRUE(outputs);
        for (const auto& output : *outputs) {
            if (output.analyzer_name != "warnings") continue;
            for (const auto& warning : nlohmann::json::parse(output.output_data)) {
                const std::string key = warning.value("key", "");
                if (key.starts_with("external_link.")) found.push_back(warning.at("message").get<std::string>());
            }
        }
        return found;
    };
    const std::vector<std::string> gone{"External link returned error status: " + sites[0]->url("/gone/0")};
    EXPECT_EQ(link_findings("/"), gone);
    EXPECT_EQ(link_findings("/p8"), gone);
    EXPECT_TRUE(link_findings("/p1").empty());
}

TEST_F(ExternalLinksCrawlTest, UnresolvableSitesFailAtOnceWithTheirUsualRecords) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        std::string body;
        for (int i = 0; i < 30; ++i) body += "<a href=\"http://gone-" + std::to_string(i % 3) + ".invalid/" + std::to_string(i) + "\">x</a> ";
        res.set_content(linking_page("Home", body), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    CrawlConfig* c = crawl_config_new(("http://localhost:" + std::to_string(site.port()) + "/").c_str());
    crawl_config_set_db_path(c, db_path_.c_str());
    crawl_config_set_rate_limit(c, 0);
    crawl_config_set_concurrent_requests(c, 4);
    crawl(c);
    crawl_free(c);

    auto db = CrawlDatabase::create(db_path_);
    ASSERT_TRUE(db);
    const auto sessions = db->get_all_crawl_sessions();
    ASSERT_TRUE(sessions && !sessions->empty());
    const auto rows = db->get_pages_by_session(sessions->front().crawl_session_id);
    ASSERT_TRUE(rows);
    // No row for URLs that never answered; the start page holds ten access failures, one per link
    // it checks, each naming its link and the resolver's refusal of the link's own name.
    ASSERT_EQ(rows->size(), 1u);
    const auto outputs = db->get_analyzer_outputs(*rows->front().id);
    ASSERT_TRUE(outputs);
    std::vector<std::string> failures;
    for (const auto& output : *outputs) {
        if (output.analyzer_name != "warnings") continue;
        for (const auto& warning : nlohmann::json::parse(output.output_data)) {
            if (warning.value("key", "") == "external_link.access_failed") failures.push_back(warning.at("message").get<std::string>());
        }
    }
    ASSERT_EQ(failures.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const std::string host = "gone-" + std::to_string(i % 3) + ".invalid";
        EXPECT_TRUE(failures[i].starts_with("Failed to access external link: http://" + host + "/" + std::to_string(i) + ". Error: could not resolve host"))
            << failures[i];
        EXPECT_NE(failures[i].find(host), failures[i].rfind(host)) << failures[i];
    }
}

}  // namespace
