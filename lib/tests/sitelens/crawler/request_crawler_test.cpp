// The HTTP fetcher against real HTTP servers on 127.0.0.1: fetch records for each kind of answer,
// the body cap, non-page content types, time-outs, broken connections, charsets, and how the
// crawler's client is built.
#include "sitelens/crawler/request_crawler.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/i18n/i18n.h"
#include "support/local_server.h"
#include "support/log_capture.h"

namespace sitelens::crawler {
namespace {

using namespace std::chrono_literals;
using crawler_state::utils::extract_performance_metrics;
using test_support::LocalServer;
using test_support::LogCapture;

// Runs the page fetcher against loopback servers and checks what it makes of each answer, both as
// the JSON text record and as the typed record. The fixture registers its routes, starts its
// server, and then sends requests through a client that does not follow redirects. Route handlers
// leave traces in fixture members, such as hit counts and the received user agent, which tests
// read once the fetch has returned. Later tests build a whole crawler from a configuration and
// look at the client, guard and robots cache it sets up.
constexpr std::size_t PDF_SIZE = 64 * 1024 * 1024;

// Redirects are switched off here, so a 3xx answer comes back as the response itself and tests can
// look at its status and Location.
http::Client plain_client() {
    http::ClientOptions options;
    options.redirects = http::RedirectPolicy::none();
    auto client = http::Client::build(options);
    EXPECT_TRUE(client);
    return *client;
}

// The server side of a body that breaks off: headers promise more than is sent.
void broken_body(httplib::Response& res, int status) {
    res.status = status;
    // The provider promises 100000 bytes, writes the 13 of "<html>partial" and returns false,
    // which makes httplib give up the response. The client therefore sees a valid header block
    // followed by a body that ends too early.
    res.set_content_provider(100000, "text/html", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("<html>partial", 13);
        return false;
    });
}

// GoogleTest builds a new fixture object for each test, so the server and the counters start fresh
// and no hits carry over from one test to the next.
class Fetcher : public ::testing::Test {
protected:
    // Routes are registered before start() at the end, so the server does not take requests while
    // its routing table is still changing.
    void SetUp() override {
        auto& s = server.server();
        s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>h\xC3\xA9llo</body></html>", "text/html; charset=utf-8");
        });
        // The answer has both a Location and a body of its own, because the record has to keep
        // both. The target /new counts its hits, so a client that followed the redirect would be
        // noticed.
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", "/new");
            res.set_content("<a href=/new>moved</a>", "text/html");
        });
        s.Get("/new", [this](const httplib::Request&, httplib::Response& res) {
            ++new_hits;
            res.set_content("new", "text/html");
        });
        s.Get("/found", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_content("no location here", "text/html");
        });
        // The é in this Location is sent as the raw bytes C3 A9, which lie outside visible ASCII.
        s.Get("/odd-location", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", "/caf\xC3\xA9");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<h1>Not here</h1>", "text/html");
        });
        s.Get("/error", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("boom", "text/plain");
        });
        s.Get("/pdf", [this](const httplib::Request&, httplib::Response& res) {
            // httplib calls this repeatedly with a growing offset, at 64 KiB a time, so sending
            // the whole 64 MiB would take 1024 calls. The counter is raised before the write, so
            // it counts bytes offered to the connection, not bytes the client has read.
            res.set_content_provider(PDF_SIZE, "application/pdf", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::string chunk(64 * 1024, '%');
                const std::size_t size = std::min<std::size_t>(chunk.size(), PDF_SIZE - offset);
                pdf_bytes_sent += size;
                return sink.write(chunk.data(), size);
            });
        });
        // The 1500 ms sleep is five times the 300 ms time-out the test passes, which leaves room
        // for a slow machine.
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(1500ms);
            res.set_content("late", "text/html");
        });
        s.Get("/broken-200", [](const httplib::Request&, httplib::Response& res) { broken_body(res, 200); });
        s.Get("/broken-404", [](const httplib::Request&, httplib::Response& res) { broken_body(res, 404); });
        // E9 and EF mean the same letters in ISO-8859-1 and windows-1252. Byte 0x80 is what tells
        // the two apart: a control character in the first, the euro sign in the second.
        s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>caf\xE9 \x80 na\xEFve</p>", "text/html; charset=ISO-8859-1");
        });
        s.Get("/undeclared-latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>caf\xE9 \x80 na\xEFve</p>", "text/html");
        });
        // The HTTP header names no charset here; the page does so in its meta tag. Bytes 93 and 94
        // are the curly quotes of windows-1252 and are not valid UTF-8 on their own.
        s.Get("/meta-charset", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><meta charset=\"windows-1252\"><title>\x93quoted\x94</title></head></html>",
                            "text/html");
        });
        // These two members are plain, not atomic. The handler writes them on a server thread
        // before its answer goes out, so a test may read them only after its fetch has returned.
        s.Get("/user-agent", [this](const httplib::Request& req, httplib::Response& res) {
            seen_user_agent = req.get_header_value("User-Agent");
            seen_injected = req.has_header("X-Injected");
            res.set_content("ua", "text/html");
        });
        server.start();
    }

    // Returns the Result unopened, so tests that expect a failure can inspect the error. A new
    // client is built for each call, which keeps connections from being shared between fetches.
    Result<std::string> fetch(const std::string& path, std::chrono::milliseconds timeout = PAGE_TIMEOUT) {
        return RequestCrawler::fetch_content_with_client(plain_client(), server.url(path), timeout);
    }

    // For fetches that are expected to succeed. A failed one is reported with its path and error
    // text and gives a null JSON value in place of a record.
    nlohmann::json record(const std::string& path) {
        auto text = fetch(path);
        EXPECT_TRUE(text) << path << ": " << (text ? "" : text.error().display());
        return text ? nlohmann::json::parse(*text) : nlohmann::json();
    }

    // Atomic because the handlers raise these counters on server threads while the test body reads
    // them from its own. For /pdf the server may still be sending when the read happens.
    std::atomic<int> new_hits{0};
    std::atomic<std::size_t> pdf_bytes_sent{0};
    std::string seen_user_agent;
    bool seen_injected = false;
    // Last, so it stops before the members its handlers write.
    LocalServer server;
};

TEST_F(Fetcher, RecordOfA200PageWithTimingsAndLogs) {
    LogCapture log;
    const auto text = fetch("/ok");
    ASSERT_TRUE(text) << text.error().display();
    // rfind with position 0 yields 0 only if the text starts with the given prefix. The comparison
    // stops at the load time because its value changes from run to run, yet it still pins the
    // order of the keys and the unescaped UTF-8 content.
    EXPECT_EQ(text->rfind("{\"__content\":\"<html><body>h\xC3\xA9llo</body></html>\",\"__status_code\":200,"
                          "\"__total_load_time_millis\":",
                          0),
              0u)
        << *text;
    EXPECT_NE(text->find(",\"__ttfb_millis\":"), std::string::npos);
    EXPECT_EQ(text->back(), '}');

    // Reads the same text back through the parser, so the writer and the reader of the record have
    // to agree on key names and on how content is encoded.
    const auto metrics = extract_performance_metrics(*text);
    EXPECT_EQ(metrics.status_code, 200);
    EXPECT_EQ(metrics.content, "<html><body>h\xC3\xA9llo</body></html>");
    ASSERT_TRUE(metrics.ttfb_ms && metrics.total_load_time_ms);
    // The first byte cannot arrive after the last, so the time to first byte is at most the total.
    // Equality is allowed because a loopback fetch can take less than one millisecond for both.
    EXPECT_LE(*metrics.ttfb_ms, *metrics.total_load_time_ms);
    EXPECT_EQ(metrics.location, std::nullopt);

    const std::string url = server.url("/ok");
    // The expected log lines are built from the numbers in the record, so the log and the record
    // must report the same measurement, not two separate ones.
    EXPECT_EQ(log.count(i18n::tf("log.ttfb_info", {{"url", url}, {"time", std::to_string(*metrics.ttfb_ms)}})), 1u);
    EXPECT_EQ(log.count(i18n::tf("log.load_time_info", {{"url", url}, {"time", std::to_string(*metrics.total_load_time_ms)}})), 1u);
}

TEST_F(Fetcher, RedirectsAreRecordedNotFollowed) {
    const auto moved = record("/moved");
    EXPECT_EQ(moved["__status_code"], 301);
    EXPECT_EQ(moved["__location"], "/new");
    EXPECT_EQ(moved["__content"], "<a href=/new>moved</a>");
    EXPECT_EQ(new_hits.load(), 0);

    const auto found = record("/found");
    EXPECT_EQ(found["__status_code"], 302);
    // contains() is used because operator[] on a const JSON object has no defined result for a
    // missing key.
    EXPECT_FALSE(found.contains("__location"));

    // A Location with bytes outside visible ASCII is left out; the rest is a normal 3xx record.
    const auto odd = record("/odd-location");
    EXPECT_EQ(odd["__status_code"], 307);
    EXPECT_FALSE(odd.contains("__location"));
}

TEST_F(Fetcher, ErrorStatusesAreRecordsWithTheirBodies) {
    LogCapture log;
    const auto missing = record("/missing");
    EXPECT_EQ(missing["__status_code"], 404);
    EXPECT_EQ(missing["__content"], "<h1>Not here</h1>");
    const auto error = record("/error");
    EXPECT_EQ(error["__status_code"], 500);
    EXPECT_EQ(error["__content"], "boom");
    // The load time is in the record even for an error status; what is left out for such pages is
    // the log line about it.
    EXPECT_TRUE(error.contains("__total_load_time_millis"));
    EXPECT_FALSE(error.contains("__location"));
    // Only successful and redirect fetches log their load time.
    EXPECT_EQ(log.count_containing("Total load time for "), 0u);
    EXPECT_EQ(log.count_containing("TTFB for "), 2u);
}

// Both routes break off in the same way, so the status alone decides the outcome. A 200 becomes an
// error of kind Body, while a 404 stays a record whose content is empty, without the 13 bytes that
// did arrive.
TEST_F(Fetcher, BrokenBodyFailsA200AndEmptiesA404) {
    const auto ok = fetch("/broken-200");
    ASSERT_FALSE(ok);
    EXPECT_EQ(http::error_kind(ok.error()), http::ErrorKind::Body) << ok.error().display();

    const auto missing = record("/broken-404");
    EXPECT_EQ(missing["__status_code"], 404);
    EXPECT_EQ(missing["__content"], "");
}

TEST_F(Fetcher, SlowServerTimesOut) {
    const auto late = fetch("/slow", 300ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(http::error_kind(late.error()), http::ErrorKind::Timeout) << late.error().display();
}

TEST_F(Fetcher, UnreachableServerIsAnError) {
    LocalServer gone;
    // Starting a server and stopping it again gives a URL whose port was free to use a moment ago
    // and now has no listener.
    gone.start();
    const std::string url = gone.url("/");
    gone.server().stop();
    const auto result = RequestCrawler::fetch_content_with_client(plain_client(), url);
    ASSERT_FALSE(result);
}

TEST_F(Fetcher, NonPageContentTypeKeepsNoBody) {
    const auto pdf = record("/pdf");
    EXPECT_EQ(pdf["__status_code"], 200);
    EXPECT_EQ(pdf["__content"], "");
    // The transfer ended at the headers, long before the body's end.
    EXPECT_LT(pdf_bytes_sent.load(), PDF_SIZE);
}

TEST_F(Fetcher, DecodesTheDeclaredCharsetToUtf8) {
    // ISO-8859-1 is read as windows-1252, as browsers do: 0x80 is the euro sign.
    EXPECT_EQ(record("/latin1")["__content"], "<p>caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve</p>");
    // Only the bytes are converted. The meta tag in the content still says windows-1252 although
    // the text is now UTF-8, so a later reader of the record must not decode it a second time.
    EXPECT_EQ(record("/meta-charset")["__content"],
              "<html><head><meta charset=\"windows-1252\"><title>\xE2\x80\x9Cquoted\xE2\x80\x9D</title></head></html>");
}

TEST_F(Fetcher, TypedRecordCarriesHeadersFinalUrlAndCharset) {
    struct Case {
        std::string path;
        int status;
        std::string charset;
        std::string content;
    };
    // Two rows come from answers without a declared charset. /undeclared-latin1 holds bytes that
    // are not valid UTF-8 and is reported as windows-1252, whereas the plain ASCII of /missing is
    // valid UTF-8 and is reported as that.
    const std::vector<Case> cases = {
        {"/ok", 200, "UTF-8", "<html><body>h\xC3\xA9llo</body></html>"},
        {"/latin1", 200, "windows-1252", "<p>caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve</p>"},
        {"/undeclared-latin1", 200, "windows-1252", "<p>caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve</p>"},
        {"/missing", 404, "UTF-8", "<h1>Not here</h1>"},
    };
    for (const auto& c : cases) {
        const auto record = RequestCrawler::fetch_page(plain_client(), server.url(c.path));
        ASSERT_TRUE(record) << c.path;
        EXPECT_EQ(record->status_code, c.status) << c.path;
        EXPECT_EQ(record->final_url, server.url(c.path));
        EXPECT_EQ(record->charset, c.charset) << c.path;
        EXPECT_EQ(record->content, c.content) << c.path;
        // The server sends the name as Content-Type, but it is looked up in lower case.
        ASSERT_TRUE(record->headers.contains("content-type")) << c.path;
        EXPECT_LE(record->ttfb_millis, record->total_load_time_millis);
        EXPECT_EQ(record->location, std::nullopt);
    }
    const auto moved = RequestCrawler::fetch_page(plain_client(), server.url("/moved"));
    ASSERT_TRUE(moved);
    // The Location is kept as the server sent it, not resolved against the page's URL, so a caller
    // that wants an absolute address has to do that itself.
    EXPECT_EQ(moved->location, "/new");
}

TEST(FetcherCap, CutsA12MiBPageAtTheCap) {
    // A two-byte character straddles the cap, so the kept half becomes U+FFFD; a page that
    // declares no charset is still read as the UTF-8 it is, not as windows-1252.
    std::string body(PAGE_BODY_CAP - 1, 'a');
    // After PAGE_BODY_CAP - 1 letters, C3 is the last byte within the cap and A9 the first one
    // past it.
    body += "\xC3\xA9";
    // The filler is a different letter that appears only past the cap, so finding no 'b' in the
    // content shows that nothing beyond the cap was kept.
    body += std::string(12 * 1024 * 1024 - body.size(), 'b');
    LocalServer server;
    // The handlers refer to the body instead of copying 12 MiB. That works because body is
    // declared before the server and so outlives it.
    server.server().Get("/big", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html; charset=utf-8");
    });
    server.server().Get("/big-undeclared", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html");
    });
    server.start();
    for (const std::string path : {"/big", "/big-undeclared"}) {
        SCOPED_TRACE(path);
        const auto text = RequestCrawler::fetch_content_with_client(plain_client(), server.url(path));
        ASSERT_TRUE(text) << text.error().display();
        const auto metrics = extract_performance_metrics(*text);
        EXPECT_EQ(metrics.status_code, 200);
        // The kept bytes are the PAGE_BODY_CAP - 1 letters and one half character. That half turns
        // into the three bytes of U+FFFD, so the content ends up two bytes longer than the cap.
        ASSERT_EQ(metrics.content.size(), PAGE_BODY_CAP - 1 + 3);
        EXPECT_EQ(metrics.content.find('b'), std::string::npos);
        EXPECT_EQ(metrics.content.substr(PAGE_BODY_CAP - 1), "\xEF\xBF\xBD");
    }
}

TEST(PageContentType, DecidesWhichBodiesAreRead) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool page;
    };
    // A missing header and an empty one are different cases: without any Content-Type the body is
    // read as a page, with an empty value it is not. Matching ignores letter case, as the
    // TEXT/PLAIN row shows.
    const std::vector<Case> cases = {
        {{}, true},
        {{{"Content-Type", "text/html; charset=utf-8"}}, true},
        {{{"content-type", "TEXT/PLAIN"}}, true},
        {{{"Content-Type", "application/rss+xml"}}, true},
        {{{"Content-Type", "application/xhtml+xml"}}, true},
        {{{"Content-Type", "application/json"}}, false},
        {{{"Content-Type", "image/png"}}, false},
        {{{"Content-Type", "application/pdf"}}, false},
        {{{"Content-Type", ""}}, false},
        {{{"Content-Type", "application/pdf\x01"}}, true},     // not visible ASCII: read as a page
        {{{"Content-Type", "image/png; n=\xC3\xA9"}}, true},   // nor is UTF-8
        {{{"Content-Type", "application/pdf"}, {"Content-Type", "text/html"}}, false},  // the first counts
    };
    for (const Case& c : cases) {
        http::Response response;
        response.raw_headers = c.headers;
        // Assigning in a loop leaves the last duplicate in the map, while raw_headers keeps them
        // all in order. In the last row the map says text/html and the first raw entry
        // application/pdf, so the expected false can only come from the raw list.
        for (const auto& [name, value] : c.headers) response.headers["content-type"] = value;
        EXPECT_EQ(is_page_content_type(response), c.page) << (c.headers.empty() ? "(none)" : c.headers[0].second);
    }
}

TEST_F(Fetcher, CrawlerClientCarriesTheConfiguredUserAgentAndNoRedirects) {
    auto config = crawl_config::CrawlConfig::with_url(server.url("/"));
    config.user_agent = "QuillBot/2.0 (+https://example.test)";
    // From here the client is the one the crawler builds from its configuration, not
    // plain_client(), so the test covers how the settings reach the wire.
    const RequestCrawler crawler = RequestCrawler::create(config, {});
    const auto client = crawler.client();
    ASSERT_TRUE(client);
    ASSERT_TRUE(RequestCrawler::fetch_content_with_client(*client, server.url("/user-agent")));
    EXPECT_EQ(seen_user_agent, "QuillBot/2.0 (+https://example.test)");
    const auto moved = RequestCrawler::fetch_content_with_client(*client, server.url("/moved"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(extract_performance_metrics(*moved).status_code, 301);
    EXPECT_EQ(new_hits.load(), 0);
    // The guard is off in this configuration, so the crawler holds none.
    EXPECT_FALSE(crawler.guard());
}

TEST_F(Fetcher, InvalidUserAgentFallsBackWithoutGuardAndLeavesNoClientWithIt) {
    auto config = crawl_config::CrawlConfig::with_url(server.url("/"));
    // A line break is not allowed in a header value. If this text were sent as it stands, the
    // server would see a second header, X-Injected, and the handler would record it.
    config.user_agent = "Bot\r\nX-Injected: 1";
    const RequestCrawler open = RequestCrawler::create(config, {});
    const auto client = open.client();
    ASSERT_TRUE(client);
    ASSERT_TRUE(RequestCrawler::fetch_content_with_client(*client, server.url("/user-agent")));
    EXPECT_FALSE(seen_injected);
    // The stand-in client keeps the crawl's time-out.
    ASSERT_TRUE(client->options().timeout);
    EXPECT_EQ(*client->options().timeout, PAGE_TIMEOUT);

    config.enable_net_guard = true;
    const RequestCrawler guarded = RequestCrawler::create(config, {});
    const auto none = guarded.client();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "The network guard could not be set up");
    EXPECT_TRUE(guarded.guard());
}

TEST_F(Fetcher, GuardedClientRefusesLoopback) {
    auto config = crawl_config::CrawlConfig::with_url(server.url("/"));
    config.enable_net_guard = true;
    const RequestCrawler crawler = RequestCrawler::create(config, {});
    const auto client = crawler.client();
    ASSERT_TRUE(client);
    // The /ok route is up and would answer 200 at this address, so the failure comes from the
    // guard, and the message check confirms it. The URL uses a host name, so the loopback address
    // shows only once the name is resolved.
    const auto result = RequestCrawler::fetch_content_with_client(*client, "http://localhost:" + std::to_string(server.port()) + "/ok");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("points at a private or internal address"), std::string::npos)
        << result.error().display();
}

TEST(RequestCrawlerRobots, IgnoreRobotsSwitchesTheCacheOff) {
    auto config = crawl_config::CrawlConfig::with_url("http://a.test/");
    {
        const RequestCrawler crawler = RequestCrawler::create(config, {});
        EXPECT_TRUE(crawler.state().robots_cache->enabled());
    }
    config.ignore_robots = true;
    // The capture starts just before the second crawler is created because the message is logged
    // during create(), not at the first fetch.
    LogCapture log;
    const RequestCrawler crawler = RequestCrawler::create(config, {});
    EXPECT_FALSE(crawler.state().robots_cache->enabled());
    EXPECT_EQ(log.count(i18n::t("log.robots_ignored")), 1u);
}

}  // namespace
}  // namespace sitelens::crawler
