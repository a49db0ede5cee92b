// Tests of the headless-browser fetcher: fetch records of script-built pages rendered by a real
// Chromium, the plain download beside them, and the failures that end a fetch.
#include "sitelens/crawler/browser_crawler.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/log/log.h"
#include "support/browser_support.h"
#include "support/local_server.h"

namespace sitelens::crawler {
namespace {

using namespace std::chrono_literals;
using test_support::BrowserScope;
using test_support::LocalServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* USER_AGENT = "QuillmarkTest/1.0 (+spa)";

// The list exists only after a script fetched it and built it into the page.
constexpr const char* APP_PAGE = R"(<!doctype html><html><head><title>App</title></head><body><div id="app"></div>
<script>
document.addEventListener('DOMContentLoaded', () => {
  fetch('/api/items').then(r => r.json()).then(items => {
    document.getElementById('app').innerHTML = '<ul>' + items.map(i => '<li>' + i + '</li>').join('') + '</ul>';
  });
});
</script></body></html>)";

// A log file outside the browsers' scope, closed again at the end.
class BrowserLogCapture {
public:
    BrowserLogCapture() {
        char pattern[] = "/tmp/qm-browser-log-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        EXPECT_TRUE(log::set_log_file((dir_ / "crawl.log").string()));
    }
    ~BrowserLogCapture() {
        (void)log::set_log_file(std::string());
        std::filesystem::remove_all(dir_);
    }
    std::string text() const {
        std::ifstream in(dir_ / "crawl.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path dir_;
};

void serve_app(LocalServer& server, std::mutex& mutex, std::vector<std::string>& user_agents) {
    const auto page = [&](int status) {
        return [&, status](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            user_agents.push_back(req.get_header_value("User-Agent"));
            res.status = status;
            res.set_content(APP_PAGE, "text/html; charset=utf-8");
        };
    };
    server.server().Get("/app", page(200));
    server.server().Get("/missing", page(404));
    server.server().Get("/api/items", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(["Rendered item one","Rendered item two"])", "application/json");
    });
}

TEST(BrowserCrawler, RefusesUrlsThatAreNotHttpBeforeStartingABrowser) {
    BrowserScope scope;
    for (const std::string url : {"file:///etc/passwd", "FILE:///etc/passwd", "javascript:alert(1)",
                                  "data:text/html,<p>x</p>", "ftp://127.0.0.1/", "chrome://version", "not a url"}) {
        auto record = BrowserCrawler::fetch_content_from_spa(url, USER_AGENT, false);
        ASSERT_FALSE(record) << url;
        EXPECT_EQ(record.error().display(), "Only http and https URLs are rendered: " + url);
    }
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

std::vector<std::string> g_callback_texts;
void collect_callback_text(const char* text) { g_callback_texts.emplace_back(text); }

// The warning reaches the host's callback as well as the log file: a host shows only the former.
TEST(BrowserCrawler, WarnsWhenBrowsersRunWithoutTheirSandbox) {
    BrowserLogCapture log_capture;
    g_callback_texts.clear();
    log::set_log_callback(collect_callback_text);
    BrowserCrawler::warn_if_unsandboxed();
    log::set_log_callback(nullptr);
    const std::string warning = "Running as root: the headless browser is started without its sandbox (--no-sandbox)";
    if (::geteuid() == 0) {
        EXPECT_THAT(log_capture.text(),
                    HasSubstr("[WARN] quillmark_lib::sitelens::crawler::browser_crawler: " + warning));
        EXPECT_THAT(g_callback_texts, ElementsAre(warning));
    } else {
        EXPECT_THAT(log_capture.text(), Not(HasSubstr("sandbox")));
        EXPECT_THAT(g_callback_texts, IsEmpty());
    }
}

TEST(BrowserCrawler, RecordHoldsTheRenderedAndTheRawDocument) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    LocalServer server;
    std::mutex mutex;
    std::vector<std::string> user_agents;
    serve_app(server, mutex, user_agents);
    server.start();

    // The plain download keeps a 404's body too.
    for (const std::string path : {"/app", "/missing"}) {
        {
            std::lock_guard lock(mutex);
            user_agents.clear();
        }
        auto text = BrowserCrawler::fetch_content_from_spa(server.url(path), USER_AGENT, false);
        ASSERT_TRUE(text) << path << ": " << text.error().display();
        EXPECT_THAT(*text, StartsWith("{\"__content\":\"<html>"));
        EXPECT_THAT(*text, HasSubstr(",\"__raw_content\":"));
        const auto record = nlohmann::json::parse(*text);
        std::vector<std::string> keys;
        for (const auto& [key, value] : record.items()) keys.push_back(key);
        EXPECT_THAT(keys, ElementsAre("__content", "__raw_content", "__status_code", "__total_load_time_millis", "__ttfb_millis"));

        const auto content = record["__content"].get<std::string>();
        EXPECT_THAT(content, HasSubstr("<ul><li>Rendered item one</li><li>Rendered item two</li></ul>")) << path;
        EXPECT_EQ(record["__raw_content"].get<std::string>(), APP_PAGE) << path;
        EXPECT_EQ(record["__status_code"].get<int>(), path == "/app" ? 200 : 404);
        EXPECT_THAT(record["__raw_content"].get<std::string>(), Not(HasSubstr("Rendered item")));
        EXPECT_LE(record["__ttfb_millis"].get<std::uint64_t>(), record["__total_load_time_millis"].get<std::uint64_t>());
        EXPECT_GE(record["__total_load_time_millis"].get<std::uint64_t>(), 4000u);  // 2 s in the page, 2 s asleep

        std::lock_guard lock(mutex);
        EXPECT_THAT(user_agents, ElementsAre(USER_AGENT, USER_AGENT)) << path;  // the browser, then the plain GET
    }
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

TEST(BrowserCrawler, PlainDownloadThatCannotBeSentOnlyLeavesTheRawDocumentOut) {
    QM_REQUIRE_CHROMIUM();
    BrowserLogCapture log_capture;
    BrowserScope scope;
    LocalServer server;
    // The server goes away while the browser still waits on the page, so the plain GET that
    // follows the rendering finds the port closed.
    std::thread stopper;
    std::once_flag stop_once;
    server.server().Get("/once", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(APP_PAGE, "text/html");
        std::call_once(stop_once, [&] {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(1s);
                server.server().stop();
            });
        });
    });
    server.start();

    const auto url = server.url("/once");
    auto text = BrowserCrawler::fetch_content_from_spa(url, USER_AGENT, false);
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(text) << text.error().display();
    const auto record = nlohmann::json::parse(*text);
    EXPECT_FALSE(record.contains("__raw_content"));
    EXPECT_TRUE(record.contains("__content"));
    EXPECT_FALSE(record.contains("__status_code"));

    const auto log_text = log_capture.text();
    const std::string target_b = "[INFO] quillmark_lib::sitelens::crawler::browser_crawler: ";
    const std::string target_r = "[INFO] quillmark_lib::sitelens::spa_renderer: ";
    const std::vector<std::string> expected_in_order = {
        target_b + "Creating SPA renderer for URL: " + url,
        target_b + "SPA renderer created successfully",
        target_b + "Fetching SPA content from: " + url,
        target_r + "Starting page load for: " + url,
        target_r + "Navigating to URL",
        target_r + "TTFB for " + url + ": " + std::to_string(record["__ttfb_millis"].get<std::uint64_t>()) + " ms",
        target_r + "Initial navigation complete",
        target_r + "Waiting for body element",
        target_r + "Body element found",
        target_r + "Waiting for network idle",
        target_r + "Load event complete, waiting for network",
        target_r + "Network wait complete",
        target_r + "Extracting DOM content",
        target_r + "DOM content extracted successfully",
        target_r + "Tab closed",
        target_b + "SPA response received successfully (length: " +
            std::to_string(record["__content"].get<std::string>().size()) + ")",
        target_b + "Total load time for " + url + ": " +
            std::to_string(record["__total_load_time_millis"].get<std::uint64_t>()) + " ms",
        target_b + "Could not fetch unrendered HTML for " + url + ": error trying to connect",
    };
    std::size_t position = 0;
    for (const auto& line : expected_in_order) {
        const auto found = log_text.find(line, position);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << log_text;
        position = found + line.size();
    }
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

// The plain download reads a page as the page fetcher does: one that declares no charset and is
// not UTF-8 is windows-1252, as the browser read it too; a declared charset is honoured.
TEST(BrowserCrawler, PlainDownloadDecodesThePageAsThePageFetcherDoes) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    LocalServer server;
    const std::string page = "<html><head><title>P\xE1gina</title></head><body><p>caf\xE9 \x80</p></body></html>";
    server.server().Get("/undeclared", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html");
    });
    server.server().Get("/koi8", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=koi8-r");
    });
    server.start();

    const struct {
        const char* path;
        const char* title;
        const char* text;
    } cases[] = {
        {"/undeclared", "P\xC3\xA1gina", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"/koi8", "P\xD0\x90gina", "caf\xD0\x98 \xE2\x94\x80"},  // "PАgina", "cafИ ─"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto record = BrowserCrawler::fetch_page_from_spa(server.url(c.path), USER_AGENT, false);
        ASSERT_TRUE(record) << record.error().display();
        ASSERT_TRUE(record->raw_content);
        EXPECT_EQ(*record->raw_content, std::string("<html><head><title>") + c.title + "</title></head><body><p>" + c.text +
                                            "</p></body></html>");
        EXPECT_THAT(record->content, HasSubstr(std::string("<title>") + c.title + "</title>"));
        EXPECT_THAT(record->content, HasSubstr(std::string("<p>") + c.text + "</p>"));
    }
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

TEST(BrowserCrawler, GuardedFetchReachesNothingAtAPrivateAddress) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    LocalServer server;
    std::mutex mutex;
    std::vector<std::string> user_agents;
    serve_app(server, mutex, user_agents);
    server.start();

    // The browser is confined like the plain download: the page fails, and nothing is asked.
    auto record = BrowserCrawler::fetch_content_from_spa(server.url("/app"), USER_AGENT, true);
    ASSERT_FALSE(record);
    EXPECT_THAT(record.error().display(), StartsWith("Navigation failed"));
    std::lock_guard lock(mutex);
    EXPECT_THAT(user_agents, IsEmpty());
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

TEST(BrowserCrawler, PageWithoutABodyFailsAtTheElementWait) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    LocalServer server;
    // An SVG document has no body element, now or ever.
    server.server().Get("/drawing.svg", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)",
                        "image/svg+xml");
    });
    server.start();
    auto record = BrowserCrawler::fetch_content_from_spa(server.url("/drawing.svg"), USER_AGENT, false);
    ASSERT_FALSE(record);
    EXPECT_THAT(record.error().display(), StartsWith("Timed out after 30"));
    EXPECT_THAT(record.error().display(), HasSubstr(" ms waiting for an element matching \"body\""));
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

}  // namespace
}  // namespace sitelens::crawler
