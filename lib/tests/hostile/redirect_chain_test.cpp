// Chains of redirects: followed for ten hops from the page that linked into them, each hop stored
// as its redirect row; the hop past the limit is stored and its target left alone.
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "hostile/hostile_crawl.h"
#include "support/local_server.h"

namespace {

using hostile::HostileCrawl;
using test_support::LocalServer;

class CrawlRedirectChain : public HostileCrawl {};

// /r/<n> redirects to /r/<n+1> until `last` (none: for ever), which answers with a page.
void serve_chain(LocalServer& site, std::optional<int> last) {
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(hostile::page("Home", "<a href=\"/r/1\">chain</a>"), "text/html");
    });
    site.server().Get(R"(/r/(\d+))", [last](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (last && n == *last) {
            res.set_content(hostile::page("End", "<p>the end of the chain</p>"), "text/html");
            return;
        }
        res.status = 302;
        res.set_header("Location", "/r/" + std::to_string(n + 1));
    });
    site.serve_complete_llms_txt();
    site.start();
}

TEST_F(CrawlRedirectChain, EndlessChainEndsAfterTenHops) {
    LocalServer site;
    serve_chain(site, std::nullopt);
    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    EXPECT_LT(crawled.took, std::chrono::seconds(60));
    // /r/1, reached by a link, and the ten hops after it; the eleventh hop is not taken.
    for (int n = 1; n <= 11; ++n) {
        const std::string url = site.url("/r/" + std::to_string(n));
        ASSERT_TRUE(crawled.pages.contains(url)) << url;
        EXPECT_EQ(crawled.pages.at(url).status_code, 302) << url;
        EXPECT_EQ(crawled.pages.at(url).redirected_to, site.url("/r/" + std::to_string(n + 1))) << url;
    }
    EXPECT_FALSE(crawled.pages.contains(site.url("/r/12")));
    EXPECT_EQ(crawled.pages.size(), 12u);
    EXPECT_EQ(log_lines_containing("Redirect chain longer than 10 hops: " + site.url("/r/11") + " redirects to " +
                                   site.url("/r/12") + ", which is not followed"),
              1u);
}

TEST_F(CrawlRedirectChain, ChainOfExactlyTenHopsIsFollowedToItsPage) {
    LocalServer site;
    serve_chain(site, 11);
    const auto crawled = run(config(site.url("/")));
    ASSERT_TRUE(crawled.session);
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(crawled.pages.at(site.url("/r/" + std::to_string(n))).status_code, 302);
    const std::string end = site.url("/r/11");
    ASSERT_TRUE(crawled.pages.contains(end));
    EXPECT_EQ(crawled.pages.at(end).status_code, 200);
    EXPECT_TRUE(analysed(end, *crawled.session));
    EXPECT_EQ(crawled.pages.size(), 12u);
    EXPECT_EQ(log_lines_containing("Redirect chain longer than"), 0u);
}

// A chain that starts at the crawl's first URL counts from there too, and a link into the
// middle of a chain starts a count of its own.
TEST_F(CrawlRedirectChain, ChainFromTheStartUrlAndALinkIntoTheChain) {
    LocalServer site;
    site.server().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        res.status = 301;
        res.set_header("Location", "/r/" + std::to_string(n + 1));
        if (n == 3) res.set_content(hostile::page("Moved", "<a href=\"/s/1\">elsewhere</a>"), "text/html");
    });
    site.server().Get(R"(/s/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "/s/" + std::to_string(std::stoi(req.matches[1]) + 1));
    });
    site.serve_complete_llms_txt();
    site.start();
    const auto crawled = run(config(site.url("/r/1")));
    ASSERT_TRUE(crawled.session);
    EXPECT_TRUE(crawled.pages.contains(site.url("/r/11")));
    EXPECT_FALSE(crawled.pages.contains(site.url("/r/12")));
    EXPECT_TRUE(crawled.pages.contains(site.url("/s/11")));
    EXPECT_FALSE(crawled.pages.contains(site.url("/s/12")));
    EXPECT_EQ(crawled.pages.size(), 22u);
    EXPECT_EQ(log_lines_containing("Redirect chain longer than 10 hops"), 2u);
}

}  // namespace
