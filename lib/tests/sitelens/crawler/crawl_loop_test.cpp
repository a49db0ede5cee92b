// The crawl loop against a real local server: the number of requests in flight never exceeds the
// configured concurrency, whatever the size of the worker pool, and the link feedback stacks each
// URL once however many pages link to it. The wait before a dispatch takes the site's cached
// Crawl-delay when it asks for more than the rate limit, up to 60 s. A page task that fails is
// reported once, with its page.
#include "sitelens/crawler/crawl_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/crawler/factory.h"
#include "sitelens/log/log.h"
#include "sitelens/storage/temp_folder.h"
#include "support/local_server.h"

namespace sitelens::crawler::crawler_state {
namespace {

using namespace std::chrono_literals;
using test_support::LocalServer;

constexpr int PAGES = 24;

std::string page_path(int i) { return "/page/" + std::to_string(i); }

// Every page links to every page, so each link is met again on every page.
std::string linking_page(int self) {
    std::string html = "<html><head><title>Page " + std::to_string(self) + "</title></head><body>";
    for (int i = 0; i < PAGES; ++i) html += "<a href=\"" + page_path(i) + "\">page " + std::to_string(i) + "</a> ";
    return html + "<p>Text of page " + std::to_string(self) + ".</p></body></html>";
}

// A site that counts the requests it is serving at once (HEAD and GET alike) and how often each
// path was asked for; every answer takes a little while, so requests that may overlap do.
class CountingSite {
public:
    explicit CountingSite(std::chrono::milliseconds delay) {
        server_.server().set_pre_routing_handler([this, delay](const httplib::Request& req, httplib::Response& res) {
            const int now = ++active_;
            int seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(delay);
            {
                std::lock_guard lock(mutex_);
                ++requests_[req.method + " " + req.path];
                if (req.method == "GET") gets_.push_back(req.path);
            }
            if (req.path == "/" || req.path.starts_with("/page/")) {
                const int self = req.path == "/" ? -1 : std::stoi(req.path.substr(6));
                res.set_content(linking_page(self), "text/html");
            } else {
                res.status = 404;
            }
            --active_;
            return httplib::Server::HandlerResponse::Handled;
        });
        // Idle keep-alive connections hold a server thread each; enough threads that they never
        // queue the requests being counted.
        server_.server().new_task_queue = [] { return new httplib::ThreadPool(64); };
        server_.start();
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    int peak() const { return peak_.load(); }
    // The paths asked for with GET, in the order they were answered.
    std::vector<std::string> gets() const {
        std::lock_guard lock(mutex_);
        return gets_;
    }
    int requests(const std::string& method_and_path) const {
        std::lock_guard lock(mutex_);
        const auto found = requests_.find(method_and_path);
        return found == requests_.end() ? 0 : found->second;
    }

private:
    std::atomic<int> active_{0};
    std::atomic<int> peak_{0};
    mutable std::mutex mutex_;
    std::map<std::string, int> requests_;
    std::vector<std::string> gets_;
    // Last, so it stops before the members its handler uses.
    LocalServer server_;
};

crawl_config::CrawlConfig config_for(const std::string& url, std::uint64_t concurrency) {
    auto config = crawl_config::CrawlConfig::with_url(url);
    config.ignore_robots = true;
    config.rate_limit = 0;
    config.concurrent_requests = concurrency;
    config.disable_external_links = true;
    config.db_path.reset();
    return config;
}

TEST(CrawlLoop, RequestsInFlightNeverExceedTheConfiguredConcurrency) {
    for (const std::uint64_t concurrency : {1u, 3u, 8u}) {
        CountingSite site(40ms);
        const auto crawler = Crawler::create(config_for(site.url("/"), concurrency), {});
        // More workers than slots: only the loop's own bound can keep the count down.
        runtime::Runtime runtime({.worker_threads = 16});

        ASSERT_TRUE(crawler.crawl(runtime, site.url("/")));

        EXPECT_LE(site.peak(), static_cast<int>(concurrency)) << "concurrency " << concurrency;
        if (concurrency > 1) {
            EXPECT_GT(site.peak(), 1) << "pages should be fetched side by side";
        }
        EXPECT_EQ(crawler.state().pages->read()->size(), static_cast<std::size_t>(PAGES + 1));
    }
}

TEST(CrawlLoop, EachUrlIsStackedOnceHoweverManyPagesLinkToIt) {
    CountingSite site(0ms);
    const auto crawler = Crawler::create(config_for(site.url("/"), 1), {});
    const auto& state = crawler.state();
    runtime::Runtime runtime({.worker_threads = 2});

    // The fetcher sees the stack as it is while pages are in flight.
    std::atomic<std::size_t> largest_stack{0};
    const auto client = crawler.request_crawler()->client();
    ASSERT_TRUE(client);
    const Fetcher plain = request_fetcher(*client);
    const Fetcher watching = [&](const std::string& url) {
        largest_stack = std::max(largest_stack.load(), state.stack->read()->size());
        return plain(url);
    };
    *state.base_domain->write() = *utils::extract_domain(site.url("/"));
    state.stack->write()->push_back(site.url("/"));
    process_stack(state, runtime, watching);

    // Every page links to all 24 pages: with repeats stacked the stack would pass 500 entries.
    EXPECT_LE(largest_stack.load(), static_cast<std::size_t>(PAGES));
    for (int i = 0; i < PAGES; ++i) EXPECT_EQ(site.requests("GET " + page_path(i)), 1) << page_path(i);
    EXPECT_EQ(state.pages->read()->size(), static_cast<std::size_t>(PAGES + 1));
    EXPECT_TRUE(state.stack->read()->empty());
    EXPECT_EQ(state.visited->read()->size(), static_cast<std::size_t>(PAGES + 1));
}

// The log file, where the loop's own lines go.
class LogFile {
public:
    LogFile() { EXPECT_TRUE(log::set_log_file(folder_.file("crawl.log"))); }
    ~LogFile() { (void)log::set_log_file(std::nullopt); }
    std::string text() const {
        std::ifstream in(folder_.file("crawl.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t count(const std::string& part) const {
        const std::string all = text();
        std::size_t found = 0;
        for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++found;
        return found;
    }

private:
    storage::testing::TempFolder folder_;
};

// A full stack leaves links out without remembering them, so a later page that links to them again
// stacks them once there is room: the crawl still reaches every page, and says once that the stack
// was full.
TEST(CrawlLoop, AFullStackLeavesLinksOutUntilThereIsRoom) {
    for (const std::uint64_t concurrency : {1u, 4u}) {
        SCOPED_TRACE(concurrency);
        CountingSite site(0ms);
        const auto crawler = Crawler::create(config_for(site.url("/"), concurrency), {});
        const auto& state = crawler.state();
        *state.stack->write() = WaitingUrls(5);
        runtime::Runtime runtime({.worker_threads = 4});
        std::atomic<std::size_t> largest_stack{0};
        const auto client = crawler.request_crawler()->client();
        ASSERT_TRUE(client);
        const Fetcher plain = request_fetcher(*client);
        const Fetcher watching = [&](const std::string& url) {
            largest_stack = std::max(largest_stack.load(), state.stack->read()->size());
            return plain(url);
        };
        *state.base_domain->write() = *utils::extract_domain(site.url("/"));
        state.stack->write()->push_back(site.url("/"));
        LogFile log;

        process_stack(state, runtime, watching);

        EXPECT_LE(largest_stack.load(), 5u);
        for (int i = 0; i < PAGES; ++i) EXPECT_EQ(site.requests("GET " + page_path(i)), 1) << page_path(i);
        EXPECT_EQ(state.pages->read()->size(), static_cast<std::size_t>(PAGES + 1));
        EXPECT_EQ(log.count("5 URLs are waiting to be crawled, as many as a crawl holds"), 1u) << log.text();
    }
}

// A link longer than a server takes in a request line stays a link of its page but is never
// stacked or fetched; one line for the page counts them. A link of exactly the bound is crawled.
TEST(CrawlLoop, LinksTooLongToRequestAreNeverFetched) {
    LocalServer site;
    std::mutex mutex;
    std::vector<std::string> gets;
    std::string start_page;  // written before the crawl starts
    site.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET") {
            std::lock_guard lock(mutex);
            gets.push_back(req.path);
        }
        res.set_content(req.path == "/" ? start_page : "<html><head><title>t</title></head><body><p>page</p></body></html>",
                        "text/html");
        return httplib::Server::HandlerResponse::Handled;
    });
    site.start();
    // The resolved URL is what counts: the page writes paths.
    const auto path_for = [&](std::size_t url_length, char fill) {
        return "/" + std::string(url_length - site.url("/").size(), fill);
    };
    const std::string kept = path_for(MAX_URL_BYTES, 'k');
    start_page = "<html><head><title>Start</title></head><body>";
    for (const auto& path : {kept, path_for(MAX_URL_BYTES + 1, 'x'), path_for(20'000, 'y')}) {
        start_page += "<a href=\"" + path + "\">l</a>";
    }
    const auto crawler = Crawler::create(config_for(site.url("/"), 2), {});
    runtime::Runtime runtime({.worker_threads = 2});
    LogFile log;

    ASSERT_TRUE(crawler.crawl(runtime, site.url("/")));

    {
        std::lock_guard lock(mutex);
        std::sort(gets.begin(), gets.end());
        EXPECT_EQ(gets, (std::vector<std::string>{"/", kept}));
    }
    EXPECT_EQ(log.count("2 links of " + site.url("/") + " are longer than 8192 bytes and are not crawled\n"), 1u)
        << log.text();
    EXPECT_EQ(log.count("are longer than"), 1u);
}

// A link left out for want of room leaves room for shorter ones: one long link past the text the
// stack has left does not keep the page's later, short links out.
TEST(CrawlLoop, ALinkLongerThanTheRoomLeftDoesNotKeepShorterLinksOut) {
    LocalServer site;
    std::mutex mutex;
    std::vector<std::string> gets;
    const std::string long_path = "/" + std::string(8'000, 'l');
    const std::string start_page = "<html><head><title>Start</title></head><body><a href=\"/a\">a</a><a href=\"" +
                                   long_path + "\">l</a><a href=\"/b\">b</a><a href=\"/c\">c</a></body></html>";
    site.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET") {
            std::lock_guard lock(mutex);
            gets.push_back(req.path);
        }
        res.set_content(req.path == "/" ? start_page : "<html><head><title>t</title></head><body><p>page</p></body></html>",
                        "text/html");
        return httplib::Server::HandlerResponse::Handled;
    });
    site.start();
    const auto crawler = Crawler::create(config_for(site.url("/"), 1), {});
    // Room for many short URLs, never for the long one.
    *crawler.state().stack->write() = WaitingUrls(MAX_WAITING_URLS, 4'096);
    runtime::Runtime runtime({.worker_threads = 2});
    LogFile log;

    ASSERT_TRUE(crawler.crawl(runtime, site.url("/")));

    {
        std::lock_guard lock(mutex);
        std::sort(gets.begin(), gets.end());
        EXPECT_EQ(gets, (std::vector<std::string>{"/", "/a", "/b", "/c"}));
    }
    EXPECT_EQ(log.count("1 URLs are waiting to be crawled, as many as a crawl holds"), 1u) << log.text();
}

TEST(CrawlLoop, TheDispatchWaitsTheCrawlDelayUpTo60Seconds) {
    std::string robots;
    LocalServer site;
    site.server().Get("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(robots, "text/plain");
    });
    site.start();
    const struct {
        const char* crawl_delay;
        std::uint64_t rate_ms;
        bool ignore_robots;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {"3600", 0, false, 60s},    // capped
        {"86400000", 2000, false, 60s},
        {"60.5", 0, false, 60s},
        {"2.5", 0, false, 2500ms},
        {"2.5", 5000, false, 5s},   // the rate limit is longer
        {"3600", 250, true, 250ms}, // robots.txt ignored: only the rate limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.crawl_delay) + " / " + std::to_string(c.rate_ms) + " ms");
        robots = std::string("User-agent: *\nCrawl-delay: ") + c.crawl_delay + "\n";
        auto config = config_for(site.url("/"), 1);
        config.rate_limit = c.rate_ms;
        config.ignore_robots = c.ignore_robots;
        const auto crawler = Crawler::create(config, {});
        const auto& state = crawler.state();
        // Before the site's robots.txt is known only the rate limit counts.
        EXPECT_EQ(dispatch_delay(state, site.url("/page")), std::chrono::milliseconds(c.rate_ms));
        state.robots_cache->prefetch(site.url("/"));
        EXPECT_EQ(dispatch_delay(state, site.url("/page")), c.expected);
        // Another site's pages keep the rate limit.
        EXPECT_EQ(dispatch_delay(state, "http://127.0.0.2:1/"), std::chrono::milliseconds(c.rate_ms));
    }
}

// The links of the start page are stacked /page/0 first. With a page limit the newest URL is taken
// first, whatever the concurrency; without one, and with tasks side by side, the oldest is, so the
// pages found first do not wait for the end.
TEST(CrawlLoop, WithoutAPageLimitTheOldestUrlIsTakenFirst) {
    struct Case {
        std::optional<std::uint64_t> max_pages;
        std::uint64_t concurrency;
        std::string first_after_start;
    };
    const Case cases[] = {
        {std::nullopt, 2, page_path(0)},
        {std::uint64_t{1000}, 2, page_path(PAGES - 1)},
        {std::nullopt, 1, page_path(PAGES - 1)},
    };
    for (const auto& c : cases) {
        CountingSite site(0ms);
        auto config = config_for(site.url("/"), c.concurrency);
        config.max_pages = c.max_pages;
        const auto crawler = Crawler::create(config, {});
        runtime::Runtime runtime({.worker_threads = 4});
        ASSERT_TRUE(crawler.crawl(runtime, site.url("/")));
        const auto gets = site.gets();
        ASSERT_GT(gets.size(), 2u);
        EXPECT_EQ(gets[0], "/");
        // With two in flight either of the first two taken may be answered first.
        const bool first_taken = gets[1] == c.first_after_start || gets[2] == c.first_after_start;
        EXPECT_TRUE(first_taken) << "limit " << c.max_pages.has_value() << ", concurrency " << c.concurrency << ": "
                                 << gets[1] << " " << gets[2];
    }
}

// While one stands, no new thread can start: every thread is given a stack larger than the
// address space, as when a crawl runs out of address space for its first worker.
class NoNewThreads {
public:
    NoNewThreads() {
        EXPECT_EQ(pthread_getattr_default_np(&saved_), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        EXPECT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 50), 0);
        EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
    pthread_attr_t saved_;
};

// A page task that fails where the pipeline cannot report it (no thread to run on, a fault inside)
// gets one error line naming its page, with the page's password masked; a failure the pipeline
// reports itself is not reported twice.
TEST(CrawlLoop, APageTaskThatFailsIsLoggedOnceWithItsPage) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>t</title></head><body><p>page</p></body></html>", "text/html");
    });
    site.start();
    // Answered once, so the server's own threads are running before none can start.
    ASSERT_TRUE(httplib::Client("127.0.0.1", site.port()).Get("/"));
    const std::string start_url = "http://user:secret@127.0.0.1:" + std::to_string(site.port()) + "/";
    const std::string shown_url = "http://***@127.0.0.1:" + std::to_string(site.port()) + "/";
    struct Case {
        std::string name;
        bool no_new_threads;
        Fetcher fetcher;
        std::string line;
    };
    const Case cases[] = {
        {"no thread can start", true, [](const std::string&) -> Result<FetchRecord> { return fail("never called"); },
         "Error analyzing page " + shown_url + ": could not start a thread: "},
        {"the task throws", false,
         [](const std::string&) -> Result<FetchRecord> { throw std::runtime_error("the fetcher broke"); },
         "Error analyzing page " + shown_url + ": task failed: the fetcher broke"},
        {"the fetch fails", false, [](const std::string&) -> Result<FetchRecord> { return fail("connection reset"); },
         "Error analyzing page " + shown_url + ": Content fetch failed for " + shown_url + ": connection reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto crawler = Crawler::create(config_for(start_url, 1), {});
        const auto& state = crawler.state();
        *state.base_domain->write() = "127.0.0.1:" + std::to_string(site.port());
        state.stack->write()->push_back(start_url);
        runtime::Runtime runtime({.worker_threads = 1});
        LogFile log;
        {
            std::optional<NoNewThreads> no_new_threads;
            if (c.no_new_threads) no_new_threads.emplace();
            process_stack(state, runtime, c.fetcher);
        }
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        EXPECT_EQ(log.count("Error analyzing page"), 1u) << log.text();
        EXPECT_EQ(log.count("secret"), 0u);
        EXPECT_TRUE(state.pages->read()->empty());
        EXPECT_EQ(state.in_flight->load(), 0u);
    }
}

}  // namespace
}  // namespace sitelens::crawler::crawler_state
