// Whole crawls through the C interface against real local servers, checked in the SQLite file the
// crawl wrote.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <csignal>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/storage/crawl_database.h"
#include "support/browser_support.h"
#include "support/failing_wal.h"
#include "support/refused_writes.h"
#include "support/local_server.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using sitelens::storage::CrawlDatabase;
using test_support::LocalServer;
using test_support::LogCapture;

std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title><meta name=\"description\" content=\"" + title +
           " description text\"></head><body><h1>" + title + "</h1><p>" + body + "</p></body></html>";
}

struct Crawled {
    std::optional<std::string> session;
    std::map<std::string, sitelens::storage::PageData> pages;  // by URL
    std::int32_t total_pages = -1;
};

class CrawlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_crawl_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_path_ = (dir_ / "crawl.db").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A configuration for `url` writing to this test's database, quick and without robots.txt
    // delays unless a test says otherwise.
    CrawlConfig* config(const std::string& url) {
        CrawlConfig* c = crawl_config_new(url.c_str());
        crawl_config_set_db_path(c, db_path_.c_str());
        crawl_config_set_rate_limit(c, 0);
        crawl_config_set_concurrent_requests(c, 4);
        return c;
    }

    Crawled run(CrawlConfig* c) {
        crawl(c);
        crawl_free(c);
        return read();
    }

    Crawled read() const {
        Crawled out;
        auto db = CrawlDatabase::create(db_path_);
        if (!db) return out;
        auto sessions = db->get_all_crawl_sessions();
        if (!sessions || sessions->empty()) return out;
        const auto& newest = sessions->front();
        out.session = newest.crawl_session_id;
        out.total_pages = newest.total_pages;
        auto pages = db->get_pages_by_session(*out.session);
        if (pages) {
            for (auto& p : *pages) out.pages.emplace(p.url, std::move(p));
        }
        return out;
    }

    std::vector<std::string> outputs(const std::string& url, const std::string& session) const {
        auto db = CrawlDatabase::create(db_path_);
        auto row = db->get_page_by_url_and_session(url, session);
        std::vector<std::string> names;
        if (!row || !*row || !(*row)->id) return {"(no row)"};
        auto found = db->get_analyzer_outputs(*(*row)->id);
        if (!found) return {found.error().display()};
        for (const auto& output : *found) names.push_back(output.analyzer_name);
        return names;
    }

    fs::path dir_;
    std::string db_path_;
};

TEST_F(CrawlTest, LinkedSiteIsStoredWithAnalysisAndSessionTotal) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/a\">A</a> <a href=\"/b\">B</a>"), "text/html");
    });
    site.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Page A", "<a href=\"/b\">B</a> <a href=\"/\">home</a>"), "text/html");
    });
    site.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Page B", "<a href=\"/a\">A</a>"), "text/html; charset=utf-8");
    });
    site.serve_complete_llms_txt();
    site.start();

    LogCapture log;
    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    EXPECT_EQ(crawled.pages.size(), 3u);
    EXPECT_EQ(crawled.total_pages, 3);
    for (const auto& [url, row] : crawled.pages) {
        EXPECT_EQ(row.status_code, 200) << url;
        EXPECT_EQ(row.crawl_config, R"({"concurrent_requests":4,"disable_external_links":false})");
        EXPECT_EQ(row.app_version, "26.11.9");
        EXPECT_FALSE(row.html_content.empty());
        const auto names = outputs(url, *crawled.session);
        EXPECT_NE(std::find(names.begin(), names.end(), "complete_analysis"), names.end()) << url << ": " << ::testing::PrintToString(names);
    }
    const auto& home = crawled.pages.at(site.url("/"));
    ASSERT_TRUE(home.outgoing_links);
    const auto links = nlohmann::json::parse(*home.outgoing_links);
    EXPECT_EQ(links.size(), 2u);
    EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 1u);
    EXPECT_EQ(log.count_containing("Crawl data saved to: " + db_path_), 1u);
    EXPECT_EQ(log.count_containing("Stack processing complete. Total pages analyzed: 3"), 1u);
}

// Every byte of a file, or nothing when it does not exist.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The user information of a URL (a token put in the user name, or a user and a password) never
// reaches the log callback, the log file or the database; the requests still carry it.
TEST_F(CrawlTest, UserInformationOfUrlsIsMaskedWhereverUrlsAreWritten) {
    LocalServer site;
    std::atomic<int> with_credentials{0};
    std::string port;
    site.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        with_credentials += req.has_header("Authorization");
        res.set_content(page("Home", "<a href=\"/b\">B</a> <a href=\"/go\">C</a> <a href=\"/missing\">gone</a>"),
                        "text/html");
    });
    // The page's own markup is stored as it came; the credentials here reach the crawl only as a
    // redirect target.
    site.server().Get("/go", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://user:PASSWORD456@127.0.0.1:" + port + "/c");
    });
    site.server().Get(R"(/(b|c))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(page("Page " + req.path, "<a href=\"/\">home</a>"), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();
    port = std::to_string(site.port());

    const std::string log_path = (dir_ / "crawl.log").string();
    LogCapture log;
    auto c = config("http://TOKENUSER123@127.0.0.1:" + port + "/");
    crawl_config_set_log_file(c, log_path.c_str());
    const auto crawled = run(c);
    ASSERT_TRUE(crawled.session);
    EXPECT_GE(crawled.pages.size(), 3u);
    EXPECT_GE(with_credentials.load(), 1);
    EXPECT_TRUE(crawled.pages.contains("http://***@127.0.0.1:" + port + "/")) << ::testing::PrintToString(crawled.pages.size());

    std::string callback;
    for (const auto& line : log.lines()) callback += line + "\n";
    EXPECT_GT(occurrences(callback, "***@127.0.0.1"), 0u);
    const std::string stored = file_bytes(db_path_) + file_bytes(db_path_ + "-wal");
    EXPECT_GT(occurrences(stored, "***@127.0.0.1"), 0u);
    for (const std::string secret : {"TOKENUSER123", "PASSWORD456", "//user:"}) {
        EXPECT_EQ(occurrences(callback, secret), 0u) << secret;
        EXPECT_EQ(occurrences(file_bytes(log_path), secret), 0u) << secret;
        EXPECT_EQ(occurrences(stored, secret), 0u) << secret;
    }
}

// A site whose start page links with user information: to a page of the site, to one robots.txt
// refuses, to another site that answers and to a name that does not resolve (a link-check finding
// names it). Whichever way a row or an output reaches the file (an analysed page's record, the
// blocked URL's warning, the external URL's row), its URLs show "***"; only page bodies are kept
// as fetched.
class MaskedCrawlTest : public CrawlTest {
protected:
    void serve() {
        other_.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        other_.start();
        site_.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("User-agent: *\nDisallow: /private\n", "text/plain");
        });
        site_.server().Get("/", [this](const httplib::Request&, httplib::Response& res) {
            const std::string at = "@127.0.0.1:" + std::to_string(site_.port());
            res.set_content(page("Home", "<a href=\"http://user:LINKSECRET" + at + "/b\">b</a> "
                                         "<a href=\"http://robo:ROBOTSECRET" + at + "/private/x\">private</a> "
                                         "<a href=\"http://ext:EXTSECRET@127.0.0.2:" + std::to_string(other_.port()) +
                                         "/x\">other</a> <a href=\"http://gone:GONESECRET@nowhere.invalid/\">gone</a>"),
                            "text/html");
        });
        site_.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page("B", "A page of the site."), "text/html");
        });
        site_.serve_complete_llms_txt();
        site_.start();
    }

    // `spa`: the pages are rendered in the headless browser.
    void expect_masked_texts(bool spa) {
        CrawlConfig* c = config(site_.url("/"));
        crawl_config_set_spa(c, spa ? 1 : 0);
        const auto crawled = run(c);
        ASSERT_TRUE(crawled.session);

        const std::string port = std::to_string(site_.port());
        for (const auto& url : {"http://***@127.0.0.1:" + port + "/b", "http://***@127.0.0.1:" + port + "/private/x",
                                "http://***@127.0.0.2:" + std::to_string(other_.port()) + "/x"}) {
            EXPECT_TRUE(crawled.pages.contains(url)) << url;
        }
        auto db = CrawlDatabase::create(db_path_);
        ASSERT_TRUE(db);
        std::string stored;
        for (const auto& [url, row] : crawled.pages) {
            stored += row.url + row.request_headers + row.response_headers + row.redirected_to.value_or("") +
                      row.outgoing_links.value_or("");
            const auto outputs = db->get_analyzer_outputs(*row.id);
            ASSERT_TRUE(outputs);
            for (const auto& output : *outputs) stored += output.output_data;
        }
        for (const std::string secret : {"LINKSECRET", "ROBOTSECRET", "EXTSECRET", "GONESECRET"}) {
            EXPECT_EQ(occurrences(stored, secret), 0u) << secret;
        }
        // The texts that named them are there, masked: a link-check finding, the blocked URL's
        // warning beside its row, the linked page's own record.
        EXPECT_GT(occurrences(stored, "Failed to access external link: http://***@nowhere.invalid/"), 0u);
        EXPECT_GT(occurrences(stored, "http://***@127.0.0.1:" + port + "/private/x"), 1u);
        EXPECT_GT(occurrences(stored, R"("url":"http://***@127.0.0.1:)" + port + "/b\""), 0u);
    }

    LocalServer other_{"127.0.0.2"};
    LocalServer site_;
};

TEST_F(MaskedCrawlTest, UserInformationInLinksAndFindingsIsMaskedWhicheverWayATextIsStored) {
    serve();
    expect_masked_texts(false);
}

TEST_F(MaskedCrawlTest, UserInformationInARenderedPagesLinksAndFindingsIsMaskedToo) {
    QM_REQUIRE_CHROMIUM();
    test_support::BrowserScope scope;
    serve();
    expect_masked_texts(true);
    EXPECT_EQ(scope.leftovers(), std::vector<std::string>{});
}

TEST_F(CrawlTest, RobotsRulesKeepPagesOutAndAreRecorded) {
    LocalServer site;
    site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nDisallow: /private\nCrawl-delay: 0.05\n", "text/plain");
    });
    std::atomic<int> private_hits{0};
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/private/x\">secret</a> <a href=\"/open\">open</a>"), "text/html");
    });
    site.server().Get("/open", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Open", "open page"), "text/html");
    });
    site.server().Get("/private/x", [&](const httplib::Request&, httplib::Response& res) {
        ++private_hits;
        res.set_content(page("Secret", "secret"), "text/html");
    });
    site.start();

    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    EXPECT_EQ(private_hits.load(), 0);
    EXPECT_EQ(crawled.total_pages, 2);
    ASSERT_TRUE(crawled.pages.contains(site.url("/private/x")));
    EXPECT_EQ(crawled.pages.at(site.url("/private/x")).status_code, 0);
    EXPECT_EQ(outputs(site.url("/private/x"), *crawled.session), std::vector<std::string>{"warnings"});
}

// A start URL that robots.txt keeps out is recorded as blocked, which is no page: the crawl fails
// and says why. Told to ignore robots.txt, the same crawl stores the page.
TEST_F(CrawlTest, StartUrlDisallowedByRobotsTxtIsTheFailureReason) {
    LocalServer site;
    site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nDisallow: /\n", "text/plain");
    });
    std::atomic<int> start_hits{0};
    site.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
        ++start_hits;
        res.set_content(page("Start", "start page"), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    LogCapture log;
    const auto blocked = run(config(site.url("/start")));
    ASSERT_TRUE(blocked.session);
    EXPECT_EQ(start_hits.load(), 0);
    EXPECT_EQ(blocked.total_pages, 0);
    ASSERT_TRUE(blocked.pages.contains(site.url("/start")));
    EXPECT_EQ(blocked.pages.at(site.url("/start")).status_code, 0);
    EXPECT_EQ(log.count_containing("Error during crawl: the start URL is disallowed by robots.txt"), 1u);
    EXPECT_EQ(log.count_containing("no page was stored"), 0u);
    EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 0u);

    log.clear();
    auto c = config(site.url("/start"));
    crawl_config_set_ignore_robots(c, 1);
    const auto ignored = run(c);
    EXPECT_NE(ignored.session, blocked.session);
    EXPECT_GT(start_hits.load(), 0);
    EXPECT_EQ(ignored.total_pages, 1);
    EXPECT_EQ(log.count_containing("Error during crawl"), 0u);
}

// A start URL longer than servers accept is never requested; the failure says why.
TEST_F(CrawlTest, StartUrlTooLongToRequestIsTheFailureReason) {
    LocalServer site;
    std::atomic<int> hits{0};
    site.server().Get(R"(/q.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content(page("Long", "long"), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    LogCapture log;
    const auto crawled = run(config(site.url("/q" + std::string(8'200, 'a'))));
    EXPECT_EQ(hits.load(), 0);
    EXPECT_EQ(crawled.total_pages, 0);
    EXPECT_EQ(log.count_containing(
                  "Error during crawl: the start URL is longer than 8192 bytes, more than servers accept"),
              1u);
    EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 0u);
}

// A sitemap start URL is read whatever its length: when its crawl stores nothing, its length is
// not the reason. (The test server refuses a request line that long, so the sitemap is fetched
// and answered 414.)
TEST_F(CrawlTest, ALongSitemapStartUrlIsFetchedAndItsLengthIsNoFailureReason) {
    LocalServer site;
    site.serve_complete_llms_txt();
    site.start();

    LogCapture log;
    const std::string start = site.url("/sitemap.xml?" + std::string(8'200, 'a'));
    auto c = config(start);
    crawl_config_set_is_sitemap(c, 1);
    const auto crawled = run(c);
    ASSERT_TRUE(crawled.session);
    EXPECT_EQ(crawled.total_pages, 0);
    EXPECT_EQ(log.count_containing("414 URI Too Long"), 1u);
    EXPECT_EQ(log.count_containing("longer than 8192 bytes"), 0u);
    EXPECT_EQ(log.count_containing("Error during crawl: no page was stored"), 1u);
}

// Lowers the size up to which this process may write any file, as a disk that fills would: writes
// past it fail (SIGXFSZ ignored) until the object goes.
class FileSizeLimitForCrawl {
public:
    explicit FileSizeLimitForCrawl(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(bytes, saved_.rlim_max);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimitForCrawl() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimitForCrawl(const FileSizeLimitForCrawl&) = delete;
    FileSizeLimitForCrawl& operator=(const FileSizeLimitForCrawl&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

// The database cannot grow past 3 MB while 16 pages of 400 KB are crawled: the pages that could
// not be stored are each named, and the crawl ends with an error saying how many, never as a
// success.
TEST_F(CrawlTest, PagesThatCouldNotBeStoredMakeTheCrawlAFailureThatSaysHowMany) {
    constexpr int PAGES = 16;
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        std::string links;
        for (int i = 1; i <= PAGES; ++i) links += "<a href=\"/p/" + std::to_string(i) + "\">" + std::to_string(i) + "</a> ";
        res.set_content(page("Home", links), "text/html");
    });
    site.server().Get(R"(/p/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string n = req.matches[1];
        res.set_content(page("Page " + n, "<!-- " + std::string(400'000, 'a' + std::stoi(n) % 26) + " -->"), "text/html");
    });
    site.serve_complete_llms_txt();
    site.start();

    LogCapture log;
    {
        const FileSizeLimitForCrawl limit(3u << 20);
        auto c = config(site.url("/"));
        crawl(c);
        crawl_free(c);
    }
    const auto crawled = read();
    ASSERT_TRUE(crawled.session);
    const auto stored = CrawlDatabase::create(db_path_)->count_analysed_pages(*crawled.session);
    ASSERT_TRUE(stored);
    const auto lost = static_cast<std::size_t>(PAGES + 1 - *stored);
    ASSERT_GT(lost, 0u) << "the limit kept nothing out";
    EXPECT_GT(*stored, 0);
    EXPECT_EQ(log.count_containing("Database error for "), lost);
    EXPECT_EQ(log.count_containing("Error during crawl: " + std::to_string(lost) + " pages could not be stored"), 1u);
    EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 0u);
    // The session's total is what it holds, not what the crawl tried to store.
    EXPECT_EQ(crawled.total_pages, *stored);
}

using test_support::crawl_end_reason;

// A site whose crawl makes every kind of write of a crawl through the C interface: two pages, the
// AI-readiness rows of its robots.txt (one AI crawler kept out) and of its missing llms.txt, and
// the session's end.
class StoreWritesCrawl : public CrawlTest {
protected:
    static constexpr std::int64_t PAGES = 2;

    void SetUp() override {
        CrawlTest::SetUp();
        site_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page("Home", "<a href=\"/a\">A</a>"), "text/html");
        });
        site_.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page("Page A", "<a href=\"/\">home</a>"), "text/html");
        });
        site_.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\n", "text/plain");
        });
        site_.start();
    }

    void crawl_into_a_fresh_file() {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        auto c = config(site_.url("/"));
        crawl_config_set_concurrent_requests(c, 1);
        crawl(c);
        crawl_free(c);
    }

    // What the end line must say of the file as it is, in the order it says it; empty when the
    // file holds all of the crawl.
    std::string missing_from_file() const {
        auto db = CrawlDatabase::create(db_path_);
        if (!db) return "(no file)";
        const auto sessions = db->get_all_crawl_sessions();
        if (!sessions || sessions->size() != 1) return "(no session)";
        const auto& session = sessions->front();
        std::vector<std::string> clauses;
        const auto stored = db->count_analysed_pages(session.crawl_session_id);
        if (!stored) return stored.error().display();
        if (const auto lost = PAGES - *stored; lost > 0) {
            clauses.push_back(std::to_string(lost) + (lost == 1 ? " page" : " pages") + " could not be stored");
        }
        std::vector<std::string> files;
        for (const std::string path : {"/robots.txt", "/llms.txt"}) {
            const auto row = db->get_page_by_url_and_session(site_.url(path), session.crawl_session_id);
            const bool whole = row && *row && (*row)->id && db->get_analyzer_outputs(*(*row)->id)->size() == 1;
            if (!whole) files.push_back(path);
        }
        if (files.size() == 1) clauses.push_back("the AI-readiness findings of " + files[0] + " could not be stored");
        if (files.size() == 2) clauses.push_back("the AI-readiness findings of /robots.txt, /llms.txt could not be stored");
        if (!session.end_time) clauses.push_back("the crawl's end time and page count could not be stored");
        std::string text;
        for (const auto& clause : clauses) text += (text.empty() ? "" : "; ") + clause;
        return text;
    }

    LocalServer site_;
};

// With the disk refusing one transaction of the crawl, or every one from there on, each in turn
// from the session's end back to its start: whatever went missing, the end line names exactly
// that, and never says the crawl completed or where its data was saved.
TEST_F(StoreWritesCrawl, EveryWriteThatFailsIsNamedByTheEndLineAndNoneIsASuccess) {
    using test_support::FailingWal;
    std::size_t commits = 0;
    {
        LogCapture log;
        {
            const FailingWal disk(SIZE_MAX, FailingWal::Mode::EveryLaterOne);
            crawl_into_a_fresh_file();
            commits = disk.commits();
        }
        ASSERT_EQ(missing_from_file(), "");
        ASSERT_EQ(log.count_containing("Crawl completed successfully!"), 1u);
        ASSERT_EQ(crawl_end_reason(log), "(none)");
    }

    std::set<std::string> reasons;
    for (const auto mode : {FailingWal::Mode::OneTransaction, FailingWal::Mode::EveryLaterOne}) {
        reasons.merge(test_support::refuse_each_transaction(commits, mode, [&] { crawl_into_a_fresh_file(); },
                                                            [&] { return missing_from_file(); }));
    }
    // Each kind of write failed on its own at least once, and the crawl's very last write alone.
    EXPECT_TRUE(reasons.contains("the crawl's end time and page count could not be stored"));
    EXPECT_TRUE(reasons.contains("the AI-readiness findings of /llms.txt could not be stored"));
    EXPECT_TRUE(reasons.contains("the AI-readiness findings of /robots.txt could not be stored"));
    EXPECT_TRUE(reasons.contains("1 page could not be stored"));
    EXPECT_TRUE(reasons.contains(
        "the AI-readiness findings of /llms.txt could not be stored; the crawl's end time and page count could not be stored"));
}

// The issue's own disk: the database file may grow to just under what the crawl needs, so only
// its last writes fail.
TEST_F(StoreWritesCrawl, AFileSizeLimitJustUnderWhatTheCrawlNeedsIsAnError) {
    // The smallest limit under which the crawl stores everything, to a 16 KiB page.
    const auto crawl_under = [&](rlim_t bytes) {
        const FileSizeLimitForCrawl limit(bytes);
        crawl_into_a_fresh_file();
    };
    rlim_t enough = 64u << 20;
    rlim_t short_of = 0;
    while (enough - short_of > 16384) {
        const rlim_t middle = short_of + (enough - short_of) / 2;
        LogCapture log;
        crawl_under(middle);
        (log.count_containing("Crawl completed successfully!") == 1 ? enough : short_of) = middle;
    }
    LogCapture log;
    crawl_under(short_of);
    const std::string missing = missing_from_file();
    ASSERT_NE(missing, "");
    EXPECT_EQ(crawl_end_reason(log), missing);
    EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 0u);
    EXPECT_EQ(log.count_containing("Crawl data saved to"), 0u);
}

// The database goes while the crawl runs, its folder removed or the file moved away when the
// server is asked for the third of 20 pages: the crawl's writes still succeed, into a file that is
// no longer at its path, and the end line says the data is gone instead of where it was saved.
TEST_F(CrawlTest, ADatabaseDeletedOrMovedDuringTheCrawlIsNeverReportedAsSaved) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const fs::path& db)> take_away;
    };
    const Case cases[] = {
        {"folder removed", [](const fs::path& dir, const fs::path&) { fs::remove_all(dir); }},
        {"file moved", [](const fs::path& dir, const fs::path& db) { fs::rename(db, dir / "elsewhere.db"); }},
    };
    for (const auto& [name, take_away] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        LocalServer site;
        std::atomic<int> requests{0};
        site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            std::string links;
            for (int i = 1; i < 20; ++i) links += "<a href=\"/p/" + std::to_string(i) + "\">" + std::to_string(i) + "</a> ";
            res.set_content(page("Home", links), "text/html");
        });
        site.server().Get(R"(/p/(\d+))", [&, take_away = take_away](const httplib::Request& req, httplib::Response& res) {
            if (++requests == 2) take_away(dir_, db_path_);
            res.set_content(page("Page " + std::string(req.matches[1]), "text"), "text/html");
        });
        site.serve_complete_llms_txt();
        site.start();

        LogCapture log;
        auto c = config(site.url("/"));
        crawl_config_set_concurrent_requests(c, 1);
        crawl(c);
        crawl_free(c);
        EXPECT_EQ(crawl_end_reason(log),
                  "the crawl database was deleted or moved during the crawl: its data is gone from " + db_path_);
        EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 0u);
        EXPECT_EQ(log.count_containing("Crawl data saved to"), 0u);
        EXPECT_FALSE(fs::exists(db_path_));
    }
}

TEST_F(CrawlTest, RedirectIsStoredWithItsTargetAndTheTargetIsCrawled) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/old\">old</a>"), "text/html");
    });
    site.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "/new");
    });
    site.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("New", "new home of old"), "text/html");
    });
    // Every answer a redirect to itself: the visited set ends it.
    site.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/loop");
    });
    site.serve_complete_llms_txt();
    site.start();

    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.pages.contains(site.url("/old")));
    const auto& old = crawled.pages.at(site.url("/old"));
    EXPECT_EQ(old.status_code, 301);
    EXPECT_EQ(old.redirected_to, site.url("/new"));
    EXPECT_TRUE(crawled.pages.contains(site.url("/new")));

    auto loop = config(site.url("/loop"));
    const auto looped = run(loop);
    ASSERT_TRUE(looped.session);
    EXPECT_EQ(looped.pages.size(), 1u);
    EXPECT_EQ(looped.pages.at(site.url("/loop")).redirected_to, site.url("/loop"));
}

TEST_F(CrawlTest, DuplicateContentIsStoredOnceButEmptyBodiesAndErrorPagesKeepTheirRows) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/copy1\">1</a> <a href=\"/copy2\">2</a> <a href=\"/img1.png\">i</a> "
                                     "<a href=\"/img2.png\">j</a> <a href=\"/gone1\">g</a> <a href=\"/gone2\">h</a>"),
                        "text/html");
    });
    const std::string same = page("Copy", "the same words on two addresses");
    site.server().Get("/copy1", [&](const httplib::Request&, httplib::Response& res) { res.set_content(same, "text/html"); });
    site.server().Get("/copy2", [&](const httplib::Request&, httplib::Response& res) { res.set_content(same, "text/html"); });
    site.server().Get(R"(/img\d\.png)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string("\x89PNG\r\n", 6), "image/png");
    });

    // One "not found" page served for several broken addresses: each broken address keeps its row.
    site.server().Get(R"(/gone\d)", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(page("Not found", "nothing here"), "text/html");
    });
    site.start();

    const auto crawled = run(config(site.url("/")));
    const int copies = crawled.pages.contains(site.url("/copy1")) + crawled.pages.contains(site.url("/copy2"));
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(crawled.pages.at(site.url("/gone1")).status_code, 404);
    EXPECT_EQ(crawled.pages.at(site.url("/gone2")).status_code, 404);
    EXPECT_TRUE(crawled.pages.contains(site.url("/img1.png")));
    EXPECT_TRUE(crawled.pages.contains(site.url("/img2.png")));
}

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A page that declares no charset and is not UTF-8 is read as windows-1252, as browsers read it:
// it is stored and analysed as the same page written in UTF-8 is, and a UTF-8 page that declares
// nothing is stored byte for byte.
TEST_F(CrawlTest, AnUndeclaredLatin1PageIsReadAsWindows1252) {
    const std::string latin1 = read_fixture("page/latin1_undeclared.html");
    ASSERT_FALSE(latin1.empty());
    // The same page in UTF-8: the fixture holds only the euro sign from 0x80-0x9F.
    std::string utf8;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x80) {
            utf8 += "\xE2\x82\xAC";
        } else if (byte >= 0xA0) {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            ASSERT_LT(byte, 0x80);
            utf8 += c;
        }
    }

    LocalServer site;
    site.server().Get("/latin1", [&](const httplib::Request&, httplib::Response& res) { res.set_content(latin1, "text/html"); });
    site.server().Get("/utf8", [&](const httplib::Request&, httplib::Response& res) { res.set_content(utf8, "text/html"); });
    site.start();
    struct Stored {
        std::string html;
        nlohmann::json record;
    };
    const auto crawl_one = [&](const std::string& path) {
        const auto crawled = run(config(site.url(path)));
        Stored stored;
        if (!crawled.session || !crawled.pages.contains(site.url(path))) return stored;
        const auto& row = crawled.pages.at(site.url(path));
        stored.html = row.html_content;
        const auto outputs = CrawlDatabase::create(db_path_)->get_analyzer_outputs(*row.id).value();
        for (const auto& output : outputs)
            if (output.analyzer_name == "complete_analysis") stored.record = nlohmann::json::parse(output.output_data);
        return stored;
    };
    const Stored from_latin1 = crawl_one("/latin1");
    const Stored from_utf8 = crawl_one("/utf8");
    ASSERT_TRUE(from_latin1.record.is_object());
    ASSERT_TRUE(from_utf8.record.is_object());

    EXPECT_EQ(from_utf8.html, utf8);
    EXPECT_EQ(from_latin1.html, utf8);
    EXPECT_EQ(from_latin1.record["title"], "P\xC3\xA1gina sin declaraci\xC3\xB3n");
    EXPECT_EQ(from_latin1.record["total_word_count"], 67);
    const auto& keywords = from_latin1.record["ngrams_1"];
    EXPECT_EQ(keywords.value("cubr\xC3\xAD" "a", 0), 4);
    EXPECT_EQ(keywords.value("corr\xC3\xAD" "a", 0), 3);
    EXPECT_FALSE(keywords.contains("cubr"));
    EXPECT_FALSE(keywords.contains("corr"));
    for (const char* key : {"title", "description", "headings", "total_word_count", "ngrams_1", "ngrams_2", "ngrams_3"})
        EXPECT_EQ(from_latin1.record[key], from_utf8.record[key]) << key;
}

// A charset browsers do not know is no declaration: a UTF-7 page's encoded markup stays text, so
// a link no browser shows is not followed, and a mark outranks the header's charset.
TEST_F(CrawlTest, PagesAreReadInTheCharsetsBrowsersKnow) {
    const std::string hidden_link = "+ADw-a href=+ACI-/hidden+ACI-+AD4-secret+ADw-/a+AD4-";
    std::atomic<int> hidden_gets{0};
    LocalServer site;
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>Header UTF-7</title></head><body><p>" + hidden_link +
                            "</p><a href=\"/meta\">meta</a> <a href=\"/marked\">marked</a></body></html>",
                        "text/html; charset=utf-7");
    });
    site.server().Get("/meta", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><meta charset=\"utf-7\"><title>Meta UTF-7</title></head><body><p>" +
                            hidden_link + "</p></body></html>",
                        "text/html");
    });
    site.server().Get("/marked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("\xEF\xBB\xBF<html><head><title>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</title></head>"
                        "<body><p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</p></body></html>",
                        "text/html; charset=windows-1251");
    });
    site.server().Get("/hidden", [&](const httplib::Request&, httplib::Response& res) {
        ++hidden_gets;
        res.set_content("<html><head><title>Hidden</title></head></html>", "text/html");
    });
    site.start();

    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    EXPECT_EQ(hidden_gets.load(), 0);
    EXPECT_FALSE(crawled.pages.contains(site.url("/hidden")));
    const auto title_of = [&](const std::string& path) -> std::string {
        if (!crawled.pages.contains(site.url(path))) return "(no row)";
        const auto& row = crawled.pages.at(site.url(path));
        const auto outputs = CrawlDatabase::create(db_path_)->get_analyzer_outputs(*row.id).value();
        for (const auto& output : outputs) {
            if (output.analyzer_name == "complete_analysis") return nlohmann::json::parse(output.output_data).value("title", "");
        }
        return "(no analysis)";
    };
    EXPECT_EQ(title_of("/"), "Header UTF-7");
    EXPECT_EQ(title_of("/meta"), "Meta UTF-7");
    EXPECT_EQ(title_of("/marked"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");  // "Привет"
    ASSERT_TRUE(crawled.pages.contains(site.url("/")));
    EXPECT_NE(crawled.pages.at(site.url("/")).html_content.find(hidden_link), std::string::npos);
}

TEST_F(CrawlTest, ExternalLinksGetOnlyAHeadCheckAndCanBeSwitchedOff) {
    LocalServer other;
    std::atomic<int> other_gets{0}, other_heads{0};
    other.server().Get("/.*", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "HEAD") ++other_heads;
        else ++other_gets;
        res.status = 404;
    });
    other.start();
    // Another port on the same address is another site.
    LocalServer site;
    const std::string external = other.url("/gone");
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"" + external + "\">elsewhere</a>"), "text/html");
    });
    site.start();

    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.pages.contains(external));
    EXPECT_EQ(crawled.pages.at(external).status_code, 404);
    EXPECT_EQ(crawled.pages.at(external).html_content, "");
    EXPECT_EQ(other_gets.load(), 0);
    EXPECT_EQ(crawled.total_pages, 1);

    auto c = config(site.url("/"));
    crawl_config_set_disable_external_links(c, 1);
    const auto kept_home = run(c);
    EXPECT_FALSE(kept_home.pages.contains(external));
}

TEST_F(CrawlTest, PageLimitBoundsASiteThatLinksToItselfForever) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request& req, httplib::Response& res) {
        const std::string n = req.has_param("n") ? req.get_param_value("n") : "0";
        res.set_content(page("Page " + n, "<a href=\"/?n=" + n + "1\">next</a> <a href=\"/?n=" + n + "2\">other</a>"),
                        "text/html");
    });
    site.start();

    auto c = config(site.url("/"));
    const std::size_t limit = 7;
    crawl_config_set_max_pages(c, &limit);
    LogCapture log;
    const auto crawled = run(c);
    EXPECT_EQ(crawled.total_pages, 7);
    EXPECT_GE(crawled.pages.size(), 7u);
    EXPECT_EQ(log.count_containing("Page limit reached (7 pages). Stopping crawl."), 1u);
}

TEST_F(CrawlTest, APageLimitOfZeroFetchesNothing) {
    LocalServer site;
    std::atomic<int> requests{0};
    site.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(page("Start", "<a href=\"/start?n=1\">next</a>"), "text/html");
    });
    // The site audit after the crawl then finds nothing to store.
    site.serve_complete_llms_txt();
    site.start();

    auto c = config(site.url("/start"));
    const std::size_t limit = 0;
    crawl_config_set_max_pages(c, &limit);
    LogCapture log;
    const auto crawled = run(c);
    EXPECT_EQ(requests.load(), 0);
    ASSERT_TRUE(crawled.session);
    EXPECT_EQ(crawled.total_pages, 0);
    for (const auto& [url, stored] : crawled.pages) ADD_FAILURE() << "stored: " << url;
    EXPECT_EQ(log.count_containing("Page limit reached (0 pages). Stopping crawl."), 1u);
    // A session without pages is no success.
    EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 0u);
    EXPECT_EQ(log.count_containing("Error during crawl: no page was stored"), 1u);
}

// The first text the host callback gets makes it throw, as a C++ host's callback might: the fault
// crosses the crawl, which reports it and returns normally.
std::vector<std::string> g_after_fault;
bool g_fault_thrown = false;
void callback_that_throws_once(const char* text) {
    if (!g_fault_thrown) {
        g_fault_thrown = true;
        throw std::runtime_error("host callback failed");
    }
    g_after_fault.emplace_back(text);
}

TEST_F(CrawlTest, AFaultInsideTheCrawlIsReportedAsAPanicAndTheCallReturns) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "home page"), "text/html");
    });
    site.start();
    const std::string log_path = (dir_ / "crawl.log").string();
    ASSERT_TRUE(set_log_file(log_path.c_str()));
    g_after_fault.clear();
    g_fault_thrown = false;
    set_logging_callback(callback_that_throws_once);
    ::testing::internal::CaptureStderr();
    auto c = config(site.url("/"));
    crawl(c);
    crawl_free(c);
    const std::string err = ::testing::internal::GetCapturedStderr();
    set_logging_callback(nullptr);

    const std::string panic = "PANIC in run_crawl_with_config: host callback failed";
    EXPECT_TRUE(g_fault_thrown);
    EXPECT_NE(err.find(panic + "\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(g_after_fault.begin(), g_after_fault.end(), panic), 1);
    EXPECT_EQ(std::count(g_after_fault.begin(), g_after_fault.end(), "Panic occurred in run_crawl: host callback failed"), 1);
    std::ifstream in(log_path);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find("[ERROR] quillmark_lib::ffi::config: " + panic), std::string::npos) << file;
    EXPECT_EQ(file.find("CRAWL ERROR"), std::string::npos);

    // The library is whole afterwards: the next crawl stores its page.
    const auto crawled = run(config(site.url("/")));
    EXPECT_TRUE(crawled.pages.contains(site.url("/")));
    ASSERT_TRUE(set_log_file(""));
}

// A host callback that throws std::bad_alloc at the first text holding `g_fail_at`, as the
// allocation inside a crawl whose line it was would, and records every other text.
std::mutex g_oom_mutex;
std::string g_fail_at;
bool g_oom_thrown = false;
std::vector<std::string> g_oom_lines;
void callback_out_of_memory_once(const char* text) {
    std::lock_guard lock(g_oom_mutex);
    if (!g_oom_thrown && std::string_view(text).find(g_fail_at) != std::string_view::npos) {
        g_oom_thrown = true;
        throw std::bad_alloc();
    }
    g_oom_lines.emplace_back(text);
}

std::size_t lines_containing(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// Memory that runs out in the middle of a crawl (in a page task here, and while sitemaps are
// stacked) ends it with an error line, never a panic, and the session keeps, finalised, every page
// stored before.
TEST_F(CrawlTest, RunningOutOfMemoryEndsTheCrawlAndKeepsWhatWasStored) {
    LocalServer site;
    site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nDisallow: /blocked\n", "text/plain");
    });
    // One task at a time takes the newest URL first: /b, then /blocked, whose robots line fails.
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/a\">a</a> <a href=\"/blocked\">x</a> <a href=\"/b\">b</a>"), "text/html");
    });
    std::atomic<int> a_hits{0};
    site.server().Get("/a", [&](const httplib::Request&, httplib::Response& res) {
        ++a_hits;
        res.set_content(page("A", "page a"), "text/html");
    });
    site.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("B", "page b"), "text/html");
    });
    site.server().Get("/sitemap.xml", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<urlset><url><loc>" + site.url("/a") + "</loc></url></urlset>", "application/xml");
    });
    site.start();
    const std::string error = "Error during crawl: out of memory: the crawl ended early and keeps the pages it stored";

    const struct {
        std::string start;
        std::string fail_at;
        std::vector<std::string> kept;
    } cases[] = {
        {"/", "Skipping " + site.url("/blocked"), {"/", "/b"}},
        {"/sitemap.xml", "Added 1 URLs to stack", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path_ + suffix);
        a_hits = 0;
        {
            std::lock_guard lock(g_oom_mutex);
            g_fail_at = c.fail_at;
            g_oom_thrown = false;
            g_oom_lines.clear();
        }
        set_logging_callback(callback_out_of_memory_once);
        ::testing::internal::CaptureStderr();
        auto* config_handle = config(site.url(c.start));
        crawl_config_set_concurrent_requests(config_handle, 1);
        const auto crawled = run(config_handle);
        const std::string err = ::testing::internal::GetCapturedStderr();
        set_logging_callback(nullptr);

        std::lock_guard lock(g_oom_mutex);
        EXPECT_TRUE(g_oom_thrown);
        EXPECT_EQ(lines_containing(g_oom_lines, error), 1u);
        EXPECT_EQ(lines_containing(g_oom_lines, "PANIC"), 0u);
        EXPECT_EQ(lines_containing(g_oom_lines, "Crawl completed successfully!"), 0u);
        EXPECT_EQ(err.find("PANIC"), std::string::npos) << err;
        // The crawl went no further: /a waited, or was never stacked.
        EXPECT_EQ(a_hits.load(), 0);
        ASSERT_TRUE(crawled.session);
        EXPECT_EQ(crawled.total_pages, static_cast<std::int32_t>(c.kept.size()));
        EXPECT_EQ(crawled.pages.size(), c.kept.size());
        for (const auto& path : c.kept) {
            ASSERT_TRUE(crawled.pages.contains(site.url(path))) << path;
            const auto stored = outputs(site.url(path), *crawled.session);
            EXPECT_NE(std::find(stored.begin(), stored.end(), "complete_analysis"), stored.end()) << path;
        }
        auto db = CrawlDatabase::create(db_path_);
        ASSERT_TRUE(db);
        const auto sessions = db->get_all_crawl_sessions();
        ASSERT_TRUE(sessions && !sessions->empty());
        EXPECT_TRUE(sessions->front().end_time);
    }
}

// The same, and once the loop waits for the tasks still running it says so here.
std::condition_variable g_loop_waits_changed;
bool g_loop_waits = false;
void callback_out_of_memory_then_wait(const char* text) {
    callback_out_of_memory_once(text);
    if (std::string_view(text).starts_with("Waiting for")) {
        {
            std::lock_guard lock(g_oom_mutex);
            g_loop_waits = true;
        }
        g_loop_waits_changed.notify_all();
    }
}

// Pages whose tasks were still running when memory ran out are stored as they finish, and the
// session's total counts every page stored with its analysis, those among them.
TEST_F(CrawlTest, RunningOutOfMemoryCountsThePagesOfTasksStillRunning) {
    constexpr int RUNNING = 6;
    LocalServer site;
    site.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
    site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nDisallow: /blocked\n", "text/plain");
    });
    std::string links;
    for (int i = 0; i < RUNNING; ++i) links += "<a href=\"/p" + std::to_string(i) + "\">p</a> ";
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", links + "<a href=\"/blocked\">x</a>"), "text/html");
    });
    // These pages answer only once the crawl has run out of memory (at /blocked, taken with them)
    // and waits for their tasks.
    site.server().Get(R"(/p\d+)", [](const httplib::Request& req, httplib::Response& res) {
        {
            std::unique_lock lock(g_oom_mutex);
            g_loop_waits_changed.wait_for(lock, std::chrono::seconds(60), [] { return g_loop_waits; });
        }
        res.set_content(page("Page " + req.path, "a page"), "text/html");
    });
    site.start();
    {
        std::lock_guard lock(g_oom_mutex);
        g_fail_at = "Skipping " + site.url("/blocked");
        g_oom_thrown = false;
        g_oom_lines.clear();
        g_loop_waits = false;
    }
    set_logging_callback(callback_out_of_memory_then_wait);
    auto* handle = config(site.url("/"));
    crawl_config_set_concurrent_requests(handle, RUNNING + 2);
    const auto crawled = run(handle);
    set_logging_callback(nullptr);

    std::lock_guard lock(g_oom_mutex);
    EXPECT_TRUE(g_oom_thrown);
    EXPECT_TRUE(g_loop_waits);
    EXPECT_EQ(lines_containing(g_oom_lines,
                               "Error during crawl: out of memory: the crawl ended early and keeps the pages it stored"),
              1u);
    ASSERT_TRUE(crawled.session);
    EXPECT_EQ(crawled.pages.size(), static_cast<std::size_t>(RUNNING + 1));
    for (const auto& [url, row] : crawled.pages) {
        const auto stored = outputs(url, *crawled.session);
        EXPECT_NE(std::find(stored.begin(), stored.end(), "complete_analysis"), stored.end()) << url;
    }
    EXPECT_EQ(crawled.total_pages, RUNNING + 1);
}

TEST_F(CrawlTest, SegmentsNameEachStoredPage) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/blog/one\">post</a>"), "text/html");
    });
    site.server().Get("/blog/one", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Post", "a post"), "text/html");
    });
    site.start();

    auto c = config(site.url("/"));
    crawl_config_add_segment(c, "blog", "/blog/");
    const auto crawled = run(c);
    ASSERT_TRUE(crawled.pages.contains(site.url("/blog/one")));
    EXPECT_EQ(crawled.pages.at(site.url("/blog/one")).segment_name, "blog");
    EXPECT_FALSE(crawled.pages.at(site.url("/")).segment_name);
}

TEST_F(CrawlTest, FailingPagesEndTheirUrlOnlyAndTheStatusIsTheGets) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/broken\">b</a> <a href=\"/headless\">h</a> <a href=\"/ok\">ok</a>"),
                        "text/html");
    });
    site.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(page("Error", "server error"), "text/html");
    });
    // Answers HEAD with 200 and GET with 404: the stored status is the 404.
    site.server().Get("/headless", [](const httplib::Request& req, httplib::Response& res) {
        res.status = req.method == "HEAD" ? 200 : 404;
        res.set_content(page("Missing", "not here"), "text/html");
    });
    site.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("OK", "fine"), "text/html");
    });
    site.start();

    const auto crawled = run(config(site.url("/")));
    EXPECT_EQ(crawled.pages.at(site.url("/broken")).status_code, 500);
    EXPECT_EQ(crawled.pages.at(site.url("/headless")).status_code, 404);
    EXPECT_TRUE(crawled.pages.contains(site.url("/ok")));
}

TEST_F(CrawlTest, BadStartUrlsEndWithTheErrorAndAFinalisedSession) {
    struct Case {
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "Invalid URL"},
        {"/relative/path", "Invalid URL"},
        {"mailto:someone@example.com", "Invalid URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        LogCapture log;
        auto cfg = config(c.url);
        crawl(cfg);
        crawl_free(cfg);
        EXPECT_EQ(log.count("CRAWL ERROR: " + c.error), 1u);
        EXPECT_EQ(log.count_containing("Crawl failed in run_crawl: " + c.error), 1u);
        const auto crawled = read();
        ASSERT_TRUE(crawled.session);
        EXPECT_EQ(crawled.total_pages, 0);
    }
    // A name that does not resolve: the crawl runs, the page fails, the session is finalised.
    LogCapture log;
    const auto crawled = run(config("http://does-not-exist.invalid/"));
    ASSERT_TRUE(crawled.session);
    EXPECT_EQ(crawled.total_pages, 0);
    EXPECT_EQ(log.count_containing("Network request failed for http://does-not-exist.invalid/"), 1u);
}

TEST_F(CrawlTest, SitemapIndexFeedsItsChildrensPagesAndCyclesEnd) {
    LocalServer site;
    const auto urlset = [&](std::vector<std::string> locs) {
        std::string xml = "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
        for (const auto& loc : locs) xml += "<url><loc>" + site.url(loc) + "</loc></url>";
        return xml + "</urlset>";
    };
    site.server().Get("/sitemap_index.xml", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<sitemapindex><sitemap><loc>" + site.url("/posts.xml") + "</loc></sitemap><sitemap><loc>" +
                            site.url("/pages.xml") + "</loc></sitemap></sitemapindex>",
                        "application/xml");
    });
    // posts.xml names the index again: each sitemap is still read once.
    site.server().Get("/posts.xml", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(urlset({"/post-1", "/post-2", "/sitemap_index.xml"}), "application/xml");
    });
    site.server().Get("/pages.xml", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(urlset({"/about"}), "application/xml");
    });
    for (const std::string path : {"/post-1", "/post-2", "/about"}) {
        site.server().Get(path, [path](const httplib::Request&, httplib::Response& res) {
            res.set_content(page(path, "content of " + path), "text/html");
        });
    }
    site.start();

    LogCapture log;
    auto c = config(site.url("/sitemap_index.xml"));
    crawl_config_set_disable_external_links(c, 1);
    const auto crawled = run(c);
    EXPECT_EQ(log.count("Auto-detected sitemap URL, switching to sitemap crawl mode."), 1u);
    EXPECT_EQ(log.count_containing("Fetching sitemap..."), 3u);
    EXPECT_EQ(crawled.total_pages, 3);
    for (const std::string path : {"/post-1", "/post-2", "/about"}) EXPECT_TRUE(crawled.pages.contains(site.url(path))) << path;
}

std::string take(char* text) {
    std::string out = text == nullptr ? "(null)" : text;
    free_string(text);
    return out;
}

TEST_F(CrawlTest, CrawledSessionIsListedExportedAndDeletedThroughTheCInterface) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/a\">A</a>"), "text/html");
    });
    site.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("A", "<img src=\"/x.png\">no alt"), "text/html");
    });
    site.start();
    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    const std::string& session = *crawled.session;

    const auto listed = nlohmann::json::parse(take(list_all_crawls_ffi(db_path_.c_str())));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["crawl_session_id"], session);
    EXPECT_EQ(listed[0]["total_pages"], 2);

    const std::string out = (dir_ / "reports").string();
    fs::create_directories(out);
    // Json, Jsonl; JsonlSummary only has a code in the full range.
    for (const int code : {0, 1}) {
        SCOPED_TRACE(code);
        const std::string path = take(resolve_export_path_ffi(db_path_.c_str(), session.c_str(), code, out.c_str()));
        ASSERT_TRUE(export_crawl_by_id_ffi(db_path_.c_str(), session.c_str(), code, out.c_str()));
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_GT(fs::file_size(path), 0u);
    }
    const std::string summary = (dir_ / "summary.jsonl").string();
    ASSERT_TRUE(generate_output(db_path_.c_str(), session.c_str(), 10, summary.c_str()));
    std::ifstream lines(summary);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    EXPECT_GE(count, 2u);

    LogCapture log;
    EXPECT_FALSE(export_crawl_by_id_ffi(db_path_.c_str(), "19aa00ff-abcdef", 0, out.c_str()));
    EXPECT_EQ(log.count_containing("Export error: "), 1u);
    // The crawl stored no page vectors, so its topic-cluster page fails.
    EXPECT_FALSE(export_crawl_by_id_ffi(db_path_.c_str(), session.c_str(), 8, out.c_str()));

    EXPECT_TRUE(delete_crawl_session_ffi(db_path_.c_str(), session.c_str()));
    EXPECT_EQ(take(list_all_crawls_ffi(db_path_.c_str())), "[]");
}

TEST_F(CrawlTest, NullConfigAndRepeatedCrawlsOfOneConfig) {
    LogCapture log;
    crawl(nullptr);
    EXPECT_TRUE(log.lines().empty());

    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "just one page"), "text/html");
    });
    site.start();
    auto c = config(site.url("/"));
    crawl(c);
    const auto first = read();
    crawl(c);
    const auto second = read();
    crawl_free(c);
    ASSERT_TRUE(first.session && second.session);
    EXPECT_NE(*first.session, *second.session);
    EXPECT_EQ(second.total_pages, 1);
}

// A database path inside a missing folder cannot be opened. The crawl may still run, but it stores
// nothing: the failure is logged as an error, the outcome is an error too, and nothing claims
// success or names the path as where the data went. The library creates no folder.
TEST_F(CrawlTest, ADatabaseInAMissingFolderIsAnErrorNeverASuccess) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "text"), "text/html");
    });
    site.start();
    const std::string log_path = (dir_ / "crawl.log").string();
    ASSERT_TRUE(set_log_file(log_path.c_str()));
    auto c = config(site.url("/"));
    const std::string unusable = (dir_ / "missing" / "crawl.db").string();
    crawl_config_set_db_path(c, unusable.c_str());
    LogCapture log;
    crawl(c);
    crawl_free(c);
    ASSERT_TRUE(set_log_file(""));

    EXPECT_EQ(log.count("Failed to initialize database: unable to open database file"), 1u);
    EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 0u);
    EXPECT_EQ(log.count_containing("Error during crawl: nothing was stored: the crawl database could not be opened at " +
                                   unusable),
              1u);
    EXPECT_EQ(log.count_containing("Crawl data saved to"), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    std::ifstream in(log_path);
    std::vector<std::string> failures;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Failed to initialize database") != std::string::npos) failures.push_back(line);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(" [ERROR] "), std::string::npos) << failures[0];
}

TEST_F(CrawlTest, WithNoDatabasePathTheCrawlWritesCrawlDbInTheWorkingFolder) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "text"), "text/html");
    });
    site.start();
    const auto old_cwd = fs::current_path();
    fs::current_path(dir_);
    auto c = crawl_config_new(site.url("/").c_str());
    crawl_config_set_db_path(c, nullptr);
    crawl_config_set_rate_limit(c, 0);
    crawl(c);
    crawl_free(c);
    fs::current_path(old_cwd);
    const auto crawled = read();
    ASSERT_TRUE(crawled.session);
    EXPECT_EQ(crawled.total_pages, 1);
}

TEST_F(CrawlTest, ZeroConcurrencyStillCrawls) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Home", "<a href=\"/a\">a</a>"), "text/html");
    });
    site.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("A", "a"), "text/html");
    });
    site.start();
    auto c = config(site.url("/"));
    crawl_config_set_concurrent_requests(c, 0);
    const auto crawled = run(c);
    EXPECT_EQ(crawled.total_pages, 2);
}

TEST_F(CrawlTest, HeadlessBrowserCrawlStoresTheScriptBuiltPage) {
    QM_REQUIRE_CHROMIUM();
    test_support::BrowserScope scope;
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><html><head><title>Shell</title></head><body><div id=\"app\"></div><script>"
                        "document.getElementById('app').innerHTML='<h1>Built by script</h1><a href=\"/next\">n</a>';"
                        "</script></body></html>",
                        "text/html");
    });
    site.server().Get("/next", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Next", "second page"), "text/html");
    });
    site.start();

    auto c = config(site.url("/"));
    crawl_config_set_spa(c, 1);
    crawl_config_set_concurrent_requests(c, 2);
    const auto crawled = run(c);
    ASSERT_TRUE(crawled.pages.contains(site.url("/")));
    const auto& home = crawled.pages.at(site.url("/"));
    EXPECT_NE(home.html_content.find("Built by script"), std::string::npos);
    EXPECT_EQ(home.status_code, 200);
    EXPECT_TRUE(crawled.pages.contains(site.url("/next")));
    EXPECT_EQ(scope.leftovers(), std::vector<std::string>{});
}

}  // namespace
