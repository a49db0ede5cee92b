// The start-URL check of the C interface reads a URL as the crawl does: a URL it refuses is one a
// crawl stores no page from, and one it accepts a crawl starts from.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/storage/temp_folder.h"
#include "support/local_server.h"

namespace {

TEST(CrawlExports, StartUrlCheckAcceptsWhatTheCrawlCanStartFrom) {
    const std::string longest = "http://example.com/" + std::string(8192 - 19, 'a');
    ASSERT_EQ(longest.size(), 8192u);
    const std::string too_long = longest + "a";
    const std::string long_sitemap = "https://example.com/" + std::string(9000, 'a') + "/sitemap.XML";
    const std::string long_sitemap_query = "https://example.com/sitemap.xml?" + std::string(9000, 'a');
    const struct {
        const char* url;
        bool valid;
    } cases[] = {
        {"http://127.0.0.1:8080/", true},
        {"https://example.com/a b?q=1#top", true},
        {"http://[::1]:8080/", true},
        {"HTTP://EXAMPLE.COM", true},
        {"http://127.0.0.1:99999/", false},
        {"http://", false},
        {"http://[::1", false},
        {"https://exa mple.com/", false},
        {"example.com", false},
        {"", false},
        {"file:///tmp/index.html", false},
        {"http://caf\xC3.example/", false},
        // Only http and https are fetched.
        {"ftp://example.com/", false},
        {"ftp://example.com/sitemap.xml", false},
        {"ws://example.com/", false},
        // Longer than servers accept, unless the URL makes the crawl a sitemap crawl.
        {longest.c_str(), true},
        {too_long.c_str(), false},
        {long_sitemap.c_str(), true},
        {long_sitemap_query.c_str(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(crawl_url_is_valid(c.url), c.valid) << std::string(c.url).substr(0, 60);
    EXPECT_FALSE(crawl_url_is_valid(nullptr));
}

// What the check says and what a crawl does agree: the longest URL accepted stores its page, one
// byte more stores none, and neither does an ftp URL of the same server.
TEST(CrawlExports, TheStartUrlCheckAnswersAsTheCrawlDoes) {
    test_support::LocalServer site;
    site.serve_complete_llms_txt();
    site.server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>Page</title></head><body><p>A page.</p></body></html>", "text/html");
    });
    site.start();
    const std::string base = site.url("/");
    const std::string longest = base + std::string(8192 - base.size(), 'a');
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(site.port()) + "/";
    for (const std::string& url : {longest, longest + "a", ftp}) {
        SCOPED_TRACE(url.substr(0, 60));
        sitelens::storage::testing::TempFolder folder;
        const std::string db = folder.file("crawl.db");
        CrawlConfig* config = crawl_config_new(url.c_str());
        ASSERT_NE(config, nullptr);
        crawl_config_set_db_path(config, db.c_str());
        crawl_config_set_rate_limit(config, 0);
        crawl(config);
        crawl_free(config);

        char* listed = list_all_crawls_ffi(db.c_str());
        ASSERT_NE(listed, nullptr);
        const auto sessions = nlohmann::json::parse(listed);
        free_string(listed);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0]["total_pages"].get<int>() > 0, crawl_url_is_valid(url.c_str()));
    }
}

}  // namespace
