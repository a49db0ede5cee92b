// The robots cache against real HTTP servers on 127.0.0.1: one fetch per origin, what each status,
// failure and redirect turns into, the body cap, the Crawl-delay report, and blocked-page rows in
// a real SQLite file.
#include "sitelens/crawler/robots_cache.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/i18n/i18n.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/storage/temp_folder.h"
#include "sitelens/url/url.h"
#include "support/local_server.h"
#include "support/log_capture.h"

namespace sitelens::crawler::robots {
namespace {

using namespace std::chrono_literals;
using test_support::LocalServer;
using test_support::LogCapture;

// Checks how robots.txt files are fetched, kept per origin and turned into verdicts, and how
// refused pages are stored. Most tests start a loopback server that counts its requests, ask a
// fresh cache about a few URLs, and then compare the verdicts, the hit count and the captured log
// lines. A fresh cache matters because an outcome, even a failed one, is kept for its origin. The
// last tests use a SQLite file and a session slot in place of a server.
constexpr const char* USER_AGENT = "QuillBot/1.0";

// A server whose /robots.txt answers with `status` and `body`, counting requests.
struct RobotsServer {
    LocalServer server;
    std::atomic<int> hits{0};

    // The handler keeps a pointer to this object, so the object must stay where it was built. The
    // atomic member already rules out copying and moving. The server is started last, once the
    // route is in place.
    RobotsServer(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
        server.server().Get("/robots.txt", [this, status, body, delay](const httplib::Request&, httplib::Response& res) {
            // Counted before the sleep, so a request the client gives up on still shows up as a
            // hit.
            ++hits;
            if (delay > 0ms) std::this_thread::sleep_for(delay);
            res.status = status;
            res.set_content(body, "text/plain");
        });
        server.start();
    }
    std::string url(const std::string& path) const { return server.url(path); }
    std::string robots_url() const { return server.url("/robots.txt"); }
};

// Builds the expected warning from the same message template the program uses, so tests do not
// depend on its wording.
std::string unavailable(const std::string& url, const std::string& error) {
    return i18n::tf("log.robots_unavailable", {{"url", url}, {"error", error}});
}

TEST(RobotsCache, AppliesTheOriginsRulesToEveryUrlOfIt) {
    RobotsServer site(200, "User-agent: *\nDisallow: /private\nAllow: /private/public\n");
    LogCapture log;
    RobotsCache cache(USER_AGENT, false);
    EXPECT_FALSE(cache.is_allowed(site.url("/private/x")));
    // Both rules match this path. The longer one, /private/public, wins over /private, so the page
    // is allowed even though its folder is refused.
    EXPECT_TRUE(cache.is_allowed(site.url("/private/public/page")));
    EXPECT_TRUE(cache.is_allowed(site.url("/other?q=1")));
    EXPECT_EQ(site.hits.load(), 1);
    EXPECT_EQ(log.count(i18n::tf("log.robots_loaded", {{"url", site.robots_url()}})), 1u);
    const SharedRules rules = cache.cached_rules(site.url("/anything"));
    ASSERT_NE(rules, nullptr);
    // The two rules are the Disallow and the Allow line; the User-agent line only selects the
    // group and does not count as a rule.
    EXPECT_EQ(rules->rules.size(), 2u);
}

// Eight threads ask about one origin while its answer is held back for 300 ms. They must share a
// single request and still each get the right verdict for their own URL.
TEST(RobotsCache, ConcurrentRequestsForOneOriginFetchOnce) {
    RobotsServer site(200, "User-agent: *\nDisallow: /blocked\n", 300ms);
    RobotsCache cache(USER_AGENT, false);
    std::vector<std::thread> tasks;
    std::atomic<int> blocked{0};
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Even
        // values 0, 2, 4 and 6 ask for a blocked path, which gives the count of 4 below.
        tasks.emplace_back([&, i] {
            if (!cache.is_allowed(site.url(i % 2 == 0 ? "/blocked/" + std::to_string(i) : "/open"))) ++blocked;
        });
    }
    // Waiters see nothing cached until the one fetch is done.
    std::this_thread::sleep_for(100ms);
    // The look falls about 200 ms before the answer is due. A null result also shows that
    // cached_rules() reports what is there and does not wait for the running fetch.
    EXPECT_EQ(cache.cached_rules(site.url("/")), nullptr);
    // Joined before the counts are read, and before the cache and the server that the threads use
    // go out of scope.
    for (auto& task : tasks) task.join();
    EXPECT_EQ(site.hits.load(), 1);
    EXPECT_EQ(blocked.load(), 4);
}

TEST(RobotsCache, SchemeHostAndPortMakeAnOrigin) {
    RobotsServer first(200, "User-agent: *\nDisallow: /\n");
    RobotsServer second(200, "");
    RobotsCache cache(USER_AGENT, false);
    EXPECT_FALSE(cache.is_allowed(first.url("/a")));
    // The same server under another host name. The verdict is the same, but it takes a second
    // request, because origins are compared by name and not by the address behind it.
    EXPECT_FALSE(cache.is_allowed("http://localhost:" + std::to_string(first.server.port()) + "/a"));
    EXPECT_TRUE(cache.is_allowed(second.url("/a")));
    EXPECT_EQ(first.hits.load(), 2);  // 127.0.0.1 and localhost are two origins
    EXPECT_EQ(second.hits.load(), 1);
}

TEST(RobotsCache, EveryFailedStatusAllowsEverything) {
    for (const int status : {404, 410, 500, 503}) {
        SCOPED_TRACE(status);
        // The body forbids everything, so an allowed page shows that the rules sent with a failed
        // status are ignored.
        RobotsServer site(status, "User-agent: *\nDisallow: /\n");
        LogCapture log;
        RobotsCache cache(USER_AGENT, false);
        EXPECT_TRUE(cache.is_allowed(site.url("/page")));
        EXPECT_TRUE(cache.is_allowed(site.url("/other")));
        EXPECT_EQ(site.hits.load(), 1);
        const SharedRules rules = cache.cached_rules(site.url("/"));
        ASSERT_NE(rules, nullptr);
        // A failure is kept as an empty rule set, not as null. That is why the second URL above is
        // answered without another request.
        EXPECT_EQ(*rules, RobotsRules{});
        // Both groups allow every page but are logged differently: 404 and 410 as a file that was
        // not found, 500 and 503 as one that could not be fetched, with the status text as the
        // reason.
        if (status < 500) {
            EXPECT_EQ(log.count(i18n::tf("log.robots_not_found", {{"url", site.robots_url()}, {"status", std::to_string(status)}})), 1u);
        } else {
            const std::string error = status == 500 ? "HTTP 500 Internal Server Error" : "HTTP 503 Service Unavailable";
            EXPECT_EQ(log.count(unavailable(site.robots_url(), error)), 1u);
        }
    }
}

TEST(RobotsCache, TimeOutAndBrokenConnectionAllowEverything) {
    RobotsServer slow(200, "User-agent: *\nDisallow: /\n", 1500ms);
    LocalServer broken;
    broken.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            // The 26 bytes hold two complete lines, 14 and 12 long, that forbid everything. The
            // page is still allowed, so rules from a body that broke off are not used even when
            // the lines that arrived are whole.
            sink.write("User-agent: *\nDisallow: /\n", 26);
            return false;  // the connection closes mid-body
        });
    });
    broken.start();

    LogCapture log;
    RobotsCache cache(USER_AGENT, false, 300ms);
    EXPECT_TRUE(cache.is_allowed(slow.url("/page")));
    EXPECT_TRUE(cache.is_allowed(broken.url("/page")));
    EXPECT_EQ(log.count_containing("Could not fetch robots.txt from " + slow.robots_url() + " (operation timed out"), 1u);
    // Matched only up to the opening bracket, which leaves the wording of the connection error
    // open.
    EXPECT_EQ(log.count_containing("Could not fetch robots.txt from " + broken.url("/robots.txt") + " ("), 1u);
    // Failures are kept: no second request.
    EXPECT_TRUE(cache.is_allowed(slow.url("/again")));
    EXPECT_EQ(slow.hits.load(), 1);
}

TEST(RobotsCache, FollowsUpToFiveRedirects) {
    // /robots.txt -> /r1 -> ... -> /final (Disallow: /x), `chain` redirects in all; set per case.
    std::atomic<int> chain{0};
    LocalServer site;
    site.server().Get(R"(/robots.txt|/r(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        // The path is checked first because /robots.txt matches the pattern without filling the
        // number group, and stoi on an empty match would throw.
        const int at = req.path == "/robots.txt" ? 0 : std::stoi(req.matches[1]);
        res.status = 301;
        // With a chain of 5, /robots.txt points to /r1, then /r1 to /r2 and so on up to /r4, where
        // 4 + 1 is no longer below 5 and the answer is /final. That makes five redirects in all.
        res.set_header("Location", at + 1 < chain ? "/r" + std::to_string(at + 1) : "/final");
    });
    site.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nDisallow: /x\n", "text/plain");
    });
    site.start();

    chain = 5;  // five redirects, then the file
    {
        RobotsCache cache(USER_AGENT, false);
        // The refusal can come only from the file at /final, so the chain was followed to its end
        // and its rules were applied to the origin that was asked first.
        EXPECT_FALSE(cache.is_allowed(site.url("/x")));
    }
    chain = 6;  // a sixth redirect is refused
    {
        LogCapture log;
        // A new cache is needed here, since the first one already holds rules for this origin and
        // would answer without a request.
        RobotsCache cache(USER_AGENT, false);
        EXPECT_TRUE(cache.is_allowed(site.url("/x")));
        EXPECT_EQ(log.count_containing("Could not fetch robots.txt from " + site.url("/robots.txt") + " (too many redirects"), 1u);
    }
}

// `head`, filler comment lines, then `line` placed so that its first `kept` bytes end the first
// ROBOTS_BODY_CAP bytes, then `tail`.
std::string body_with_line_at_cap(const std::string& head, const std::string& line, std::size_t kept, const std::string& tail) {
    std::string body = head;
    // With kept at 8, the line starts 8 bytes before the cap, so "Allow: /" is the last thing
    // inside it and the rest of the line falls outside.
    const std::size_t line_start = ROBOTS_BODY_CAP - kept;
    while (body.size() + 100 < line_start) body += "# filler line of a large robots.txt file\n";
    // A filler line is 41 bytes long and the loop stops once at most 100 bytes are left, so
    // between 60 and 100 remain here. All but one are filled with '#', and the last is the line
    // end that sets the tested line apart.
    body.append(line_start - body.size() - 1, '#');
    body += '\n' + line + tail;
    return body;
}

// A line cut by the cap must be dropped, because its beginning can be a valid rule with a much
// wider meaning. A line that merely ends at the cap must be kept, and the byte after it tells the
// two apart.
TEST(RobotsCache, ReadsOnlyTheLinesTheFirst512000BytesHoldWhole) {
    const std::string star = "User-agent: *\n";
    struct Case {
        std::string name;
        std::string body;
        std::string path;
        bool allowed;
    };
    // Where kept is the full length of the line, the tail decides. "Disallow: /tail/" has 16
    // bytes: followed by a line end it is whole and refuses /tail/, but followed by "x" it was a
    // longer rule, so it is dropped and /tail/ is allowed.
    const std::vector<Case> cases = {
        // The cut falls after "Allow: /": read as a rule, that would allow every page.
        {"allow cut short", body_with_line_at_cap(star + "Disallow: /\n", "Allow: /public-area/", 8, "\n"), "/page", false},
        {"allow cut short, its own pages", body_with_line_at_cap(star + "Disallow: /\n", "Allow: /public-area/", 8, "\n"),
         "/public-area/x", false},
        // The cut falls after "Disallow: /": read as a rule, that would refuse the start URL.
        {"disallow cut short", body_with_line_at_cap(star, "Disallow: /private-area/", 11, "\n"), "/", true},
        {"line past the cap", body_with_line_at_cap(star, "# last", 6, "\nDisallow: /late\n"), "/late", true},
        {"first line before the cap", body_with_line_at_cap(star + "Disallow: /early\n", "# last", 6, "\n"), "/early", false},
        // A body that ends at the cap without a line end was not cut: its last line is whole.
        {"last line ending exactly at the cap", body_with_line_at_cap(star, "Disallow: /last", 15, ""), "/last", false},
        {"short body without a final line end", star + "Disallow: /last", "/last", false},
        // A line end just past the cap says the line the cap ends is whole.
        {"line end just past the cap", body_with_line_at_cap(star, "Disallow: /tail/", 16, "\nAllow: /\n"), "/tail/", false},
        {"CR LF just past the cap", body_with_line_at_cap(star, "Disallow: /tail/", 16, "\r\nAllow: /\n"), "/tail/", false},
        {"body one line end longer than the cap", body_with_line_at_cap(star, "Disallow: /tail/", 16, "\n"), "/tail/", false},
        {"line going on past the cap", body_with_line_at_cap(star, "Disallow: /tail/", 16, "x\n"), "/tail/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RobotsServer site(200, c.body);
        RobotsCache cache(USER_AGENT, false);
        EXPECT_EQ(cache.is_allowed(site.url(c.path)), c.allowed);
    }
}

// Two origins with one robots.txt of a few hundred rules, and a budget with room for the rules
// of one: the first origin's rules answer; the second's robots.txt is read once and not kept, one
// warning names it, and its URLs are neither allowed nor refused.
TEST(RobotsCache, KeepsRulesWithinItsBudgetAndReadsNoOriginPastIt) {
    std::string body = "User-agent: *\nDisallow: /private\n";
    for (int i = 0; i < 300; ++i) body += "Disallow: /*rule" + std::to_string(i) + "\n";
    // Measured by parsing the same text, so the budget below follows the real size of the rules
    // and does not rest on a fixed number that would age with the rule type.
    const std::size_t rules_bytes = RobotsRules::parse(body, USER_AGENT).held_bytes();
    RobotsServer first(200, body);
    RobotsServer second(200, body);
    LogCapture log;
    // One and a half times the size of one rule set: the first origin fits with some room for
    // bookkeeping, and a second set of the same size does not.
    RobotsCache cache(USER_AGENT, false, ROBOTS_TIMEOUT, rules_bytes + rules_bytes / 2);
    EXPECT_EQ(cache.verdict(*url::parse(first.url("/page"))), RobotsVerdict::Allowed);
    EXPECT_EQ(cache.verdict(*url::parse(first.url("/private"))), RobotsVerdict::Disallowed);
    // With its rules in hand, the second origin would allow /page and refuse the other two. All
    // three come back as NotRead, so the verdict does not depend on the path.
    for (const std::string path : {"/page", "/private", "/x/rule7"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(cache.verdict(*url::parse(second.url(path))), RobotsVerdict::NotRead);
        // is_allowed() has just two answers, and NotRead becomes false. A caller that must tell a
        // refusal from a file that was not kept has to use verdict().
        EXPECT_FALSE(cache.is_allowed(second.url(path)));
    }
    EXPECT_EQ(first.hits.load(), 1);
    EXPECT_EQ(second.hits.load(), 1);
    EXPECT_EQ(log.count_containing("robots.txt at " + second.robots_url() + " is not kept"), 1u);
    // Counting the message without a URL as well shows that three questions about the second
    // origin gave one warning, and that the first origin gave none.
    EXPECT_EQ(log.count_containing(" is not kept"), 1u);
    EXPECT_NE(cache.cached_rules(first.url("/")), nullptr);
    EXPECT_EQ(cache.cached_rules(second.url("/")), nullptr);
    // The total may be above the rules' own size because the cache can count more than the rules
    // themselves, but it has to stay within the budget.
    EXPECT_GE(cache.held_bytes(), rules_bytes);
    EXPECT_LE(cache.held_bytes(), rules_bytes + rules_bytes / 2);
}

// A budget without room even to remember an origin: nothing is asked for, and one warning says so
// for every origin met from then on.
TEST(RobotsCache, AFullBudgetAsksNoOriginForItsRobotsTxt) {
    RobotsServer first(200, "User-agent: *\nDisallow: /private\n");
    RobotsServer second(200, "");
    LogCapture log;
    RobotsCache cache(USER_AGENT, false, ROBOTS_TIMEOUT, 16);
    // The first origin comes up again at the end to show that asking twice changes nothing. The
    // one warning names the origin met first, and the second origin adds none of its own.
    for (const RobotsServer* site : {&first, &second, &first}) {
        EXPECT_EQ(cache.verdict(*url::parse(site->url("/page"))), RobotsVerdict::NotRead);
        EXPECT_FALSE(cache.is_allowed(site->url("/private")));
    }
    // Unlike the test above, where the file was read and then dropped, no request goes out here at
    // all.
    EXPECT_EQ(first.hits.load() + second.hits.load(), 0);
    EXPECT_EQ(log.count_containing("robots.txt at " + first.robots_url() + " is not read"), 1u);
    EXPECT_EQ(log.count_containing(" is not read"), 1u);
    EXPECT_EQ(cache.held_bytes(), 0u);
}

TEST(RobotsCache, ReportsTheCrawlDelayAndKeepsItUncapped) {
    struct Case {
        std::string value;
        std::string shown;
        bool capped;
    };
    // The limit itself does not count as capped: 60 gets the ordinary message, and only 120 gets
    // the one that names the maximum.
    for (const Case& c : {Case{"2.5", "2.5", false}, Case{"60", "60", false}, Case{"120", "120", true}}) {
        SCOPED_TRACE(c.value);
        RobotsServer site(200, "User-agent: *\nCrawl-delay: " + c.value + "\n");
        LogCapture log;
        RobotsCache cache(USER_AGENT, false);
        // prefetch() loads the rules without asking about a page, which is enough to trigger the
        // delay message.
        cache.prefetch(site.url("/"));
        if (c.capped) {
            EXPECT_EQ(log.count(i18n::tf("log.robots_crawl_delay_capped",
                                         {{"url", site.robots_url()}, {"delay", c.shown}, {"max", "60"}})),
                      1u);
        } else {
            EXPECT_EQ(log.count(i18n::tf("log.robots_crawl_delay", {{"url", site.robots_url()}, {"delay", c.shown}})), 1u);
        }
        const SharedRules rules = cache.cached_rules(site.url("/page"));
        ASSERT_NE(rules, nullptr);
        ASSERT_TRUE(rules->crawl_delay);
        // The rules keep the delay as the site wrote it. For 120 the log mentions a cap of 60, but
        // the stored value is still 120, so code that waits has to apply the cap itself.
        EXPECT_EQ(format_crawl_delay(*rules->crawl_delay), c.shown);
    }
}

TEST(RobotsCache, FormatsDelaysWithoutExponentOrTrailingZeros) {
    EXPECT_EQ(format_crawl_delay(10s), "10");
    EXPECT_EQ(format_crawl_delay(2500ms), "2.5");
    EXPECT_EQ(format_crawl_delay(100ms), "0.1");
    EXPECT_EQ(format_crawl_delay(0s), "0");
    EXPECT_EQ(format_crawl_delay(std::chrono::seconds(1'000'000'000)), "1000000000");
    // The largest nanosecond count is 9223372036.854775807 seconds. The result is rounded to six
    // decimals, which turns .854775807 into .854776.
    EXPECT_EQ(format_crawl_delay(std::chrono::nanoseconds::max()), "9223372036.854776");
}

TEST(RobotsCache, DisabledCacheAllowsAllAndRequestsNothing) {
    RobotsServer site(200, "User-agent: *\nDisallow: /\n");
    RobotsCache cache(USER_AGENT, false);
    // The server forbids everything, so the allowed page below can only mean that the rules were
    // not consulted. prefetch() is called too, to show that it also sends nothing while the cache
    // is off.
    cache.set_enabled(false);
    cache.prefetch(site.url("/"));
    EXPECT_TRUE(cache.is_allowed(site.url("/page")));
    EXPECT_EQ(cache.cached_rules(site.url("/page")), nullptr);
    EXPECT_EQ(site.hits.load(), 0);
}

// None of these gives an address from which a robots.txt could be fetched. They are allowed, and
// nothing is stored for them, unlike a failed fetch, which leaves an empty rule set behind.
TEST(RobotsCache, UrlsWithoutRobotsLocationAreAllowedWithoutRequest) {
    RobotsCache cache(USER_AGENT, false);
    for (const char* url : {"ftp://127.0.0.1/file", "not a url", "/relative/path", "mailto:someone@example.com", ""}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(cache.is_allowed(url));
        EXPECT_EQ(cache.cached_rules(url), nullptr);
    }
}

TEST(RobotsCache, GuardRefusesALoopbackRobotsUrl) {
    RobotsServer site(200, "User-agent: *\nDisallow: /\n");
    LogCapture log;
    // The second argument turns the network guard on. A fetch the guard refuses is treated like
    // any other failed one, so the page is allowed although the server's file forbids it.
    RobotsCache cache(USER_AGENT, true);
    EXPECT_TRUE(cache.is_allowed(site.url("/page")));
    EXPECT_EQ(site.hits.load(), 0);
    EXPECT_EQ(log.count_containing("Could not fetch robots.txt from " + site.robots_url() + " ('127.0.0.1'"), 1u);
}

TEST(RobotsCache, InvalidUserAgentFallsBackOnlyWithoutGuard) {
    RobotsServer site(200, "User-agent: *\nDisallow: /\n");
    {
        RobotsCache cache("Bot\r\nX-Injected: 1", false);
        // A failed fetch would have allowed the page, so the refusal shows that the file was
        // really read.
        EXPECT_FALSE(cache.is_allowed(site.url("/page")));  // the stand-in client fetched it
        EXPECT_EQ(site.hits.load(), 1);
    }
    {
        // A host name passes the literal check, so the missing client is what stops the fetch.
        LogCapture log;
        RobotsCache cache("Bot\r\nX-Injected: 1", true);
        const std::string robots_url = "http://localhost:" + std::to_string(site.server.port()) + "/robots.txt";
        EXPECT_TRUE(cache.is_allowed("http://localhost:" + std::to_string(site.server.port()) + "/page"));
        EXPECT_EQ(log.count(unavailable(robots_url, "network guard unavailable")), 1u);
        // Still the one request from the block above; the guarded cache sent none.
        EXPECT_EQ(site.hits.load(), 1);
    }
}

// Gives each test a database file with one known session in it. The session slot starts out empty,
// so a test that wants a row stored has to fill it first.
class BlockedPages : public ::testing::Test {
protected:
    void SetUp() override {
        auto database = storage::CrawlDatabase::create(folder.file("crawl.db"));
        ASSERT_TRUE(database) << database.error().display();
        // The session has to exist before any page is stored, because page rows refer to it
        // through a foreign key.
        ASSERT_TRUE(database->insert_crawl_metadata(storage::CrawlMetadata::create("6553f100-abcdef", "http://a.test/", "26.11.9", "{}")));
        *db.write() = std::move(*database);
    }

    // Declared first, so it is destroyed last, after the database that keeps a file open inside
    // it.
    storage::testing::TempFolder folder;
    // Both slots hold an optional: an empty one stands for a crawl without a database or without a
    // session, which the code under test has to accept.
    crawler_state::SharedLocked<std::optional<storage::CrawlDatabase>> db;
    crawler_state::SharedLocked<std::optional<std::string>> session;
};

TEST_F(BlockedPages, StoresAStatusZeroRowWithOneWarning) {
    *session.write() = "6553f100-abcdef";
    LogCapture log;
    record_blocked_url("http://a.test/private", db, session, R"({"max_pages":null})", std::string("docs"));
    EXPECT_EQ(log.count(i18n::tf("log.robots_blocked", {{"url", "http://a.test/private"}})), 1u);

    const auto pages = (*db.read())->get_pages_by_session("6553f100-abcdef");
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    const storage::PageData& page = pages->front();
    EXPECT_EQ(page.url, "http://a.test/private");
    // Zero is not an HTTP status, so it sets a page that was not requested apart from those that
    // got an answer. The empty content and the "{}" headers fit that: there was no exchange to
    // record.
    EXPECT_EQ(page.status_code, 0);
    EXPECT_EQ(page.html_content, "");
    EXPECT_EQ(page.request_headers, "{}");
    EXPECT_EQ(page.response_headers, "{}");
    EXPECT_EQ(page.crawl_config, R"({"max_pages":null})");
    EXPECT_EQ(page.app_version, "26.11.9");
    EXPECT_EQ(page.redirected_to, std::nullopt);
    EXPECT_EQ(page.outgoing_links, std::nullopt);
    EXPECT_EQ(page.segment_name, "docs");

    // The reason for the block is stored as the output of an analyzer named "warnings", linked by
    // the page's id, and not in the page row itself.
    const auto outputs = (*db.read())->get_analyzer_outputs(*page.id);
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 1u);
    EXPECT_EQ(outputs->front().analyzer_name, "warnings");
    // The output is a JSON array, so even a single warning has to be read through an index.
    const auto warnings = nlohmann::json::parse(outputs->front().output_data);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["key"], "crawl.blocked_by_robots_txt");
    EXPECT_EQ(warnings[0]["message"], "Not crawled: blocked by robots.txt (http://a.test/private)");
}

// The first call has a database but no session, the second a session but an empty database slot.
// Both still log that the page was blocked, and neither leaves a row.
TEST_F(BlockedPages, StoresNothingWithoutSessionOrDatabase) {
    LogCapture log;
    record_blocked_url("http://a.test/x", db, session, "{}", std::nullopt);
    crawler_state::SharedLocked<std::optional<storage::CrawlDatabase>> no_db;
    *session.write() = "6553f100-abcdef";
    record_blocked_url("http://a.test/y", no_db, session, "{}", std::nullopt);
    EXPECT_EQ(log.count_containing("disallowed by robots.txt"), 2u);
    const auto pages = (*db.read())->get_pages_by_session("6553f100-abcdef");
    ASSERT_TRUE(pages);
    EXPECT_TRUE(pages->empty());
}

TEST_F(BlockedPages, LogsADatabaseErrorWhenTheRowIsRefused) {
    *session.write() = "no-such-session";  // the foreign key refuses the row
    LogCapture log;
    record_blocked_url("http://a.test/z", db, session, "{}", std::nullopt);
    // The function returns nothing a caller could check, so the log line is the one sign of the
    // refused row that this test can look for.
    EXPECT_EQ(log.count_containing("Database error for http://a.test/z: "), 1u);
}

}  // namespace
}  // namespace sitelens::crawler::robots
