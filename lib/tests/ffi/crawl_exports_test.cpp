// The start-URL check of the C interface reads a URL as the crawl does: a URL it refuses is one a
// crawl fails on with "Invalid URL".
#include <gtest/gtest.h>

#include "quillmark.h"

namespace {

TEST(CrawlExports, StartUrlCheckAcceptsWhatTheCrawlCanStartFrom) {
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
    };
    for (const auto& c : cases) EXPECT_EQ(crawl_url_is_valid(c.url), c.valid) << c.url;
    EXPECT_FALSE(crawl_url_is_valid(nullptr));
}

}  // namespace
