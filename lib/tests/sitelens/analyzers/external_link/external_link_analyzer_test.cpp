// External link analyzer against a real server on 127.0.0.1: which links of a page are requested
// (other sites only, http(s) only, the first ten), HEAD with the GET retry, the two findings, the
// time-out, the network guard, and pages built to make the work or the findings grow.
#include "sitelens/analyzers/external_link/external_link_analyzer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/html/document.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/page/page.h"
#include "support/local_server.h"

namespace sitelens::analyzers::external_link {
namespace {

using namespace std::chrono_literals;
using test_support::LocalServer;

// The page under test lives on a host that no fixture server answers for, so links to the local
// server count as another site.
const std::string PAGE = "https://site.test/page";
const std::string ACCESS_FAILED = "external_link.access_failed";
const std::string ERROR_STATUS = "external_link.error_status";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, because an empty one matches at every position
// and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The href goes between double quotes unescaped, so it must not contain one itself. The fixture
// about quotes therefore writes its own markup.
std::string anchors(const std::vector<std::string>& hrefs) {
    std::string body;
    for (const auto& href : hrefs) body += "<a href=\"" + href + "\">link</a>\n";
    return body;
}

// A port on 127.0.0.1 that refuses connections: bound, never listening, held while the object lives.
class ClosedPort {
public:
    // The port stays 0 in the zeroed address, which lets the system choose a free one. getsockname
    // then reads back which port that was, so it has to come after bind.
    ClosedPort() {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { close(socket_); }
    // A copy would own the same descriptor, and the second destructor would close it again.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// One server that answers every way the analyzer must tell apart, and counts what it was asked.
class ExternalLinkAnalyzerTest : public ::testing::Test {
protected:
    // Routes are registered before the server starts. The Get handlers answer HEAD as well, so
    // they look at req.method where the two must differ.
    void SetUp() override {
        ASSERT_TRUE(i18n::I18n::init("en"));
        auto& s = server_.server();
        s.Get("/ok", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, 200); });
        s.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, 404); });
        s.Get("/broken", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, 500); });
        s.Get("/forbidden", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, 403); });
        // Refuses HEAD with 405 but serves GET, so a link here is only good if the analyzer tries
        // again with GET.
        s.Get("/no-head", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, req.method == "HEAD" ? 405 : 200);
        });
        // Both methods fail, with different statuses: the 400 leads to the retry and the 404 to
        // the GET is what counts.
        s.Get("/no-head-missing", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, req.method == "HEAD" ? 400 : 404);
        });
        s.Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, 302);
            res.set_header("Location", "/ok");
        });
        s.Get("/redirect-missing", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, 301);
            res.set_header("Location", "/missing");
        });
        s.Get("/redirect-ftp", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, 302);
            res.set_header("Location", "ftp://127.0.0.1/file");
        });
        // Each answer points to the next number, from /loop/0 to /loop/1 and so on, so the chain
        // has no end and only the client's redirect limit stops it.
        s.Get(R"(/loop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, 302);
            res.set_header("Location", "/loop/" + std::to_string(std::stoi(req.matches[1]) + 1));
        });
        s.Get(R"(/n/(\d+))", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, 404); });
        // The request is counted before the wait, so a client that gives up early is still seen in
        // the counts. answer has released the mutex by the time it is locked again here.
        s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res, 200);
            std::unique_lock lock(mutex_);
            // Waiting gives the mutex up, so tests can read the counts meanwhile. The ten seconds
            // only bound the wait if nothing releases it.
            released_.wait_for(lock, 10s, [this] { return release_slow_; });
        });
        server_.start();
    }

    // Lets waiting /slow handlers finish at once instead of after their ten seconds. The flag is
    // set under the mutex, so a handler that has just checked it cannot miss the wake-up.
    void TearDown() override {
        std::lock_guard lock(mutex_);
        release_slow_ = true;
        released_.notify_all();
    }

    // Shared by the handlers, which run on the server's threads while the test runs on its own,
    // hence the lock around the counters. The key is method and path, such as "HEAD /ok", so the
    // two methods are counted apart.
    void answer(const httplib::Request& req, httplib::Response& res, int status) {
        res.status = status;
        std::lock_guard lock(mutex_);
        ++requests_[req.method + " " + req.path];
        user_agents_.push_back(req.get_header_value("User-Agent"));
        if (req.has_header("X-Injected")) ++injected_;
    }

    // Uses find and not operator[], so asking for a request that never came gives 0 without adding
    // an entry that total_requests would walk over.
    int requests(const std::string& method_and_path) {
        std::lock_guard lock(mutex_);
        const auto found = requests_.find(method_and_path);
        return found == requests_.end() ? 0 : found->second;
    }
    int total_requests() {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [request, count] : requests_) total += count;
        return total;
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    // "{s}" in fixtures stands for the server's "http://127.0.0.1:<port>".
    std::string on_server(const std::string& text) const { return replace_all(text, "{s}", url("")); }

    // Judges the body as the content of PAGE. The analyzer is taken by value, so each call starts
    // with a fresh one unless a test passes its own, and the default one may reach the loopback
    // address.
    std::vector<WarningOutput> analyze(const std::string& body,
                                       ExternalLinkAnalyzer analyzer = ExternalLinkAnalyzer("QuillmarkTest/1.0")) {
        const auto document = html::Document::parse("<html><body>" + body + "</body></html>");
        const auto page_url = ::sitelens::url::parse(PAGE);
        EXPECT_TRUE(page_url);
        auto findings = analyzer.analyze(document, *page_url);
        EXPECT_TRUE(findings);
        return findings ? *findings : std::vector<WarningOutput>{};
    }

    LocalServer server_;
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_, as are the counters below, because handlers and tests use them from
    // different threads.
    bool release_slow_ = false;
    std::map<std::string, int> requests_;
    std::vector<std::string> user_agents_;
    int injected_ = 0;
};

// What a finding must be: its key, the link it names and, for access failures, a part of the
// client's error text.
struct Expected {
    std::string key;
    std::string link;
    // Looked at for access failures only. If left empty, it matches whatever error text follows
    // the prefix.
    std::string error_part{};
};

// Findings must come in the order of the links on the page. The size check ends only this helper
// and not the calling test, but it keeps the loop from indexing past the shorter list.
void expect_findings(const std::vector<WarningOutput>& findings, const std::vector<Expected>& expected) {
    ASSERT_EQ(findings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].link);
        const auto& finding = findings[i];
        EXPECT_EQ(finding.key, expected[i].key);
        EXPECT_EQ(finding.severity, page::output::Severity::medium);
        EXPECT_TRUE(finding.link);
        if (expected[i].key == ERROR_STATUS) {
            EXPECT_EQ(finding.message, "External link returned error status: " + expected[i].link);
            continue;
        }
        const std::string prefix = "Failed to access external link: " + expected[i].link + ". Error: ";
        EXPECT_TRUE(finding.message.starts_with(prefix)) << finding.message;
        // The search starts behind the prefix, so words inside the link itself cannot pass for the
        // error text.
        EXPECT_NE(finding.message.find(expected[i].error_part, prefix.size()), std::string::npos) << finding.message;
    }
}

TEST_F(ExternalLinkAnalyzerTest, FindingsPerPage) {
    // Lives for the whole test, so no other process can take the port and start answering on it.
    ClosedPort closed;
    struct Case {
        const char* name;
        std::string body;
        std::vector<Expected> findings;
    };
    // A finding names the link as it stands on the page and not where a redirect led, as
    // /redirect-missing and /loop/0 show. A different scheme or a www prefix still counts as the
    // page's own site, and relative or empty links resolve to it. The port 99999 is above 65535,
    // so that URL fails to parse.
    const Case cases[] = {
        {"answering links", anchors({"{s}/ok", "{s}/redirect", "{s}/no-head"}), {}},
        {"error statuses", anchors({"{s}/missing", "{s}/broken", "{s}/redirect-missing"}),
         {{ERROR_STATUS, "{s}/missing"}, {ERROR_STATUS, "{s}/broken"}, {ERROR_STATUS, "{s}/redirect-missing"}}},
        {"HEAD refused, GET decides", anchors({"{s}/forbidden", "{s}/no-head-missing"}),
         {{ERROR_STATUS, "{s}/forbidden"}, {ERROR_STATUS, "{s}/no-head-missing"}}},
        {"more than ten redirects", anchors({"{s}/loop/0"}), {{ACCESS_FAILED, "{s}/loop/0", "too many redirects"}}},
        {"redirect to another scheme", anchors({"{s}/redirect-ftp"}),
         {{ACCESS_FAILED, "{s}/redirect-ftp", "unsupported URL scheme"}}},
        {"refused connection", anchors({closed.url("/ok")}),
         {{ACCESS_FAILED, closed.url("/ok"), "error trying to connect"}}},
        {"links that are not http(s) are not checked",
         anchors({"mailto:ann@example.com", "MAILTO:bob@example.com", "tel:+4930123", "javascript:void(0)",
                  "JavaScript:alert(1)", "ftp://127.0.0.1/x", "file:///etc/passwd", "data:text/html,x", "sms:123"}),
         {}},
        {"links of the page's own site are not checked",
         anchors({"/relative", "other", "", "#top", "?q=1", "https://site.test/x", "http://site.test/y",
                  "https://www.site.test/z", "//site.test/w", "HTTPS://SITE.TEST/v"}),
         {}},
        {"quotes and backslashes are cleaned away", R"(<a href='"{s}/missing"'>q</a><a href="{s}\/missing">b</a>)",
         {{ERROR_STATUS, "{s}/missing"}, {ERROR_STATUS, "{s}/missing"}}},
        {"links that do not parse fail without a request",
         anchors({"http://exa mple.com/", "http://[::1", "http://127.0.0.1:99999/"}),
         {{ACCESS_FAILED, "http://exa mple.com/", "invalid URL"},
          {ACCESS_FAILED, "http://[::1", "invalid URL"},
          {ACCESS_FAILED, "http://127.0.0.1:99999/", "invalid URL"}}},
        {"a page without links", "<p>nothing to check</p>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the cases are const and the placeholder in each link must be replaced by
        // the server's address.
        std::vector<Expected> expected = c.findings;
        for (auto& e : expected) e.link = on_server(e.link);
        expect_findings(analyze(on_server(c.body)), expected);
    }
    // Nothing but the server's own links reached it; the unparsable ones never left the process.
    EXPECT_EQ(requests("GET /ok"), 0);
    // One request comes from the direct link and one from following /redirect, which keeps using
    // HEAD.
    EXPECT_EQ(requests("HEAD /ok"), 2);
}

// A 405 or 403 to HEAD may only mean that the method is unwelcome, so GET decides. A 200, 404 or
// 500 is taken as final and costs a single request.
TEST_F(ExternalLinkAnalyzerTest, GetFollowsOnlyARefusedHead) {
    analyze(anchors({url("/ok"), url("/missing"), url("/no-head"), url("/forbidden"), url("/broken")}));
    EXPECT_EQ(requests("GET /ok"), 0);
    EXPECT_EQ(requests("GET /missing"), 0);
    EXPECT_EQ(requests("GET /broken"), 0);
    EXPECT_EQ(requests("HEAD /no-head"), 1);
    EXPECT_EQ(requests("GET /no-head"), 1);
    EXPECT_EQ(requests("HEAD /forbidden"), 1);
    EXPECT_EQ(requests("GET /forbidden"), 1);
}

// The limit of 300 ms is far below the handler's ten seconds, so both attempts run out of time.
// The link still gives one finding and not one per attempt.
TEST_F(ExternalLinkAnalyzerTest, TimedOutLinkIsRetriedWithGetThenReported) {
    const auto findings =
        analyze(anchors({url("/slow")}), ExternalLinkAnalyzer("QuillmarkTest/1.0", std::nullopt, false, 300ms));
    expect_findings(findings, {{ACCESS_FAILED, url("/slow"), "operation timed out"}});
    EXPECT_EQ(requests("HEAD /slow"), 1);
    EXPECT_EQ(requests("GET /slow"), 1);
}

TEST_F(ExternalLinkAnalyzerTest, OnlyTheFirstTenCheckableLinksAreRequested) {
    // These three are skipped before counting and take none of the ten places.
    std::vector<std::string> hrefs{"mailto:a@b.example", "/own-page", "tel:1"};
    for (int i = 0; i < 12; ++i) hrefs.push_back(url("/n/" + std::to_string(i)));
    // The same URL twice takes two places.
    hrefs.insert(hrefs.begin() + 5, url("/n/0"));

    // The order is now /n/0, /n/1, /n/0, /n/2 and so on. The repeated link uses the third place,
    // so the tenth is /n/8 and /n/9 is left out. Each path answers 404, so the number of findings
    // equals the number of links checked.
    const auto findings = analyze(anchors(hrefs));
    EXPECT_EQ(findings.size(), 10u);
    EXPECT_EQ(requests("HEAD /n/0"), 2);
    for (int i = 1; i < 9; ++i) EXPECT_EQ(requests("HEAD /n/" + std::to_string(i)), 1) << i;
    EXPECT_EQ(requests("HEAD /n/9"), 0);
    EXPECT_EQ(total_requests(), 10);
}

TEST_F(ExternalLinkAnalyzerTest, HundredThousandLinksStillMeanTenRequests) {
    std::string body;
    body.reserve(100'000 * 48);
    for (int i = 0; i < 100'000; ++i)
        body += "<a href=\"" + url("/n/" + std::to_string(i)) + "\">" + std::to_string(i) + "</a>";
    const auto document = html::Document::parse(body);

    // The base is given here because collect_external_links is called directly, before analyze has
    // supplied a page URL.
    ExternalLinkAnalyzer analyzer("QuillmarkTest/1.0", PAGE);
    // The list is already cut to the limit when it is collected, so its size does not grow with
    // the page.
    EXPECT_EQ(analyzer.collect_external_links(document).size(), ExternalLinkAnalyzer::MAX_CHECKED_LINKS);
    const auto findings = analyzer.analyze(document, *::sitelens::url::parse(PAGE));
    ASSERT_TRUE(findings);
    EXPECT_EQ(findings->size(), 10u);
    EXPECT_EQ(total_requests(), 10);
}

// The anchor text is not part of the message, so its eight megabytes must not change the finding.
TEST_F(ExternalLinkAnalyzerTest, HugeAnchorTextsAndUrlsStayOneFindingEach) {
    const std::string huge_text(8 * 1024 * 1024, 'x');
    const auto findings = analyze("<a href=\"" + url("/missing") + "\">" + huge_text + "</a>");
    expect_findings(findings, {{ERROR_STATUS, url("/missing")}});

    // A two-megabyte URL: the server refuses it, the finding names it once, and nothing else happens.
    const std::string long_url = url("/n/" + std::string(2 * 1024 * 1024, 'a'));
    const auto long_findings = analyze(anchors({long_url}));
    ASSERT_EQ(long_findings.size(), 1u);
    EXPECT_NE(long_findings[0].message.find(long_url), std::string::npos);
    // The URL alone is over two megabytes, so a message that named it twice could not stay within
    // 1024 bytes of its length.
    EXPECT_LT(long_findings[0].message.size(), long_url.size() + 1024);
}

// Neither page needs a GET, because 200 and 404 are both final answers to HEAD. Two analyses
// therefore leave exactly two recorded user agents, in the order of the calls.
TEST_F(ExternalLinkAnalyzerTest, SendsTheCrawlUserAgentAndNeverAnInjectedHeader) {
    analyze(anchors({url("/ok")}), ExternalLinkAnalyzer("QuillmarkTest/1.0"));
    // A user agent that would inject a header cannot be sent: the links are still checked, without it.
    const auto findings = analyze(anchors({url("/missing")}), ExternalLinkAnalyzer("evil\r\nX-Injected: 1"));
    expect_findings(findings, {{ERROR_STATUS, url("/missing")}});

    // The members are read directly here and not through a helper that locks, so the test takes
    // the mutex itself.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(user_agents_.size(), 2u);
    EXPECT_EQ(user_agents_[0], "QuillmarkTest/1.0");
    EXPECT_EQ(user_agents_[1].find("evil"), std::string::npos);
    EXPECT_EQ(injected_, 0);
}

// The same loopback address in four spellings: dotted, by name, as IPv6 and as one decimal number,
// where 127 * 16777216 + 1 = 2130706433. Each must be refused before a connection is made, so the
// server sees nothing.
TEST_F(ExternalLinkAnalyzerTest, GuardedCrawlReachesNoPrivateAddress) {
    const std::string port = std::to_string(server_.port());
    const std::vector<std::string> links{url("/ok"), "http://localhost:" + port + "/ok",
                                         "http://[::1]:" + port + "/ok", "http://2130706433:" + port + "/ok"};
    const auto findings = analyze(anchors(links), ExternalLinkAnalyzer("QuillmarkTest/1.0", std::nullopt, true));
    // The last finding shows the parsed form of the link, in which the decimal number has become
    // 127.0.0.1.
    expect_findings(findings, {{ACCESS_FAILED, links[0], "private or internal address"},
                               {ACCESS_FAILED, links[1], "private or internal address"},
                               {ACCESS_FAILED, "http://[::1]:" + port + "/ok", "private or internal address"},
                               {ACCESS_FAILED, url("/ok"), "private or internal address"}});
    EXPECT_EQ(total_requests(), 0);
}

TEST_F(ExternalLinkAnalyzerTest, BaseUrlIsThePageUrlUnlessGiven) {
    const auto document = html::Document::parse(anchors({url("/missing")}));
    const std::vector<std::string> external{url("/missing")};
    EXPECT_EQ(ExternalLinkAnalyzer("ua", PAGE).collect_external_links(document), external);
    // Hosts that are addresses all count as the empty domain, so they are one site.
    EXPECT_TRUE(ExternalLinkAnalyzer("ua", "http://10.0.0.1/").collect_external_links(document).empty());
    // A base that does not parse makes every parsable http(s) link external.
    EXPECT_EQ(ExternalLinkAnalyzer("ua", "not a url").collect_external_links(document), external);

    // Without a base of its own the analyzer takes over the page URL during analyze, even when the
    // document has no links to check.
    ExternalLinkAnalyzer unset("ua");
    const auto empty = html::Document::parse("");
    ASSERT_TRUE(unset.analyze(empty, *::sitelens::url::parse(PAGE)));
    EXPECT_EQ(unset.base_url(), PAGE);
}

// The page pipeline boxes the check for category 18 unless the crawl switched external links off.
TEST_F(ExternalLinkAnalyzerTest, PagePipelineRunsTheCheckUnlessSwitchedOff) {
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        auto config = std::make_shared<crawler::crawler_state::CrawlerConfig>();
        config->analyzer_config = audit_profiles::AnalyzerConfig{audit_profiles::AuditProfile::Custom, {18}, {}};
        // The category stays selected in both rounds, so this switch alone decides whether the
        // links are requested.
        config->disable_external_links = disabled;
        auto page = page::Page::create(PAGE, PAGE, true, true, "utf-8", config);
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->analyze(anchors({url("/broken"), "/own"})));
        // The page may carry warnings from elsewhere, so only those with this analyzer's key
        // prefix are compared.
        std::vector<WarningOutput> checked;
        for (const auto& warning : page->warnings)
            if (warning.key.value_or("").starts_with("external_link.")) checked.push_back(warning);
        std::vector<Expected> expected;
        if (!disabled) expected.push_back({ERROR_STATUS, url("/broken")});
        expect_findings(checked, expected);
    }
    // The count covers both rounds: the first made the one request, and the switched-off round
    // added none.
    EXPECT_EQ(requests("HEAD /broken"), 1);
}

}  // namespace
}  // namespace sitelens::analyzers::external_link
