/*
 * Checks helpers that compare hosts, derive domains and folder names from URLs, read fetched text
 * and print bytes as hex. The readers accept either a JSON record or a plain page: raw content is
 * then absent, while the metrics reader returns the whole text as content.
 */
#include "sitelens/crawl_utils/crawl_utils.h"

#include <gtest/gtest.h>

namespace sitelens::crawler::crawler_state::utils {
namespace {

TEST(CrawlUtils, SameSiteNeedsEqualHostsOrADotBeforeTheBase) {
    struct Case {
        const char* host;
        const char* base;
        bool same;
    };
    const Case cases[] = {
        {"www.example.com", "example.com", true},
        {"Example.COM", "example.com", true},
        {"blog.example.com", "example.com", true},
        {"a.b.example.com", "www.example.com", true},
        {"example.com.evil.net", "example.com", false},
        {"notexample.com", "example.com", false},
        {"example.com", "WWW.example.com", false},
        {"www.example.com", "WWW.example.com", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_same_site(c.host, c.base), c.same) << c.host << " / " << c.base;
}

TEST(CrawlUtils, DomainsAndFolderNames) {
    // The scheme's default port is dropped; 8080 below is kept and ends up in the folder name.
    EXPECT_EQ(extract_domain("https://WWW.Example.com:443/a"), "www.example.com");
    EXPECT_EQ(extract_domain("http://example.com:8080/"), "example.com:8080");
    EXPECT_EQ(extract_domain("/relative/path"), std::nullopt);
    // This URL parses but has no host.
    EXPECT_EQ(extract_domain("file:///etc/hosts"), std::nullopt);
    EXPECT_EQ(extract_domain("http://[::1]:3000/"), "[::1]:3000");
    EXPECT_EQ(domain_to_folder_name("a.b.example.com:8080"), "a_b_example_com_8080");
    EXPECT_EQ(domain_to_folder_name(""), "");
}

TEST(CrawlUtils, FetchRecordReaders) {
    EXPECT_EQ(extract_raw_content(R"( {"__raw_content":"<p>raw</p>","__content":"x"})"), "<p>raw</p>");
    EXPECT_EQ(extract_raw_content(R"({"__raw_content":null})"), std::nullopt);
    // The field name inside a page is not enough; the text must be JSON.
    EXPECT_EQ(extract_raw_content("<html>\"__raw_content\"</html>"), std::nullopt);
    EXPECT_EQ(extract_raw_content(R"({"__raw_content": broken)"), std::nullopt);

    const auto full = extract_performance_metrics(
        R"({"__ttfb_millis":12,"__total_load_time_millis":30,"__content":"<p>x</p>","__status_code":404,"__location":"/next"})");
    EXPECT_EQ(full.ttfb_ms, 12u);
    EXPECT_EQ(full.total_load_time_ms, 30u);
    EXPECT_EQ(full.content, "<p>x</p>");
    EXPECT_EQ(full.status_code, 404);
    EXPECT_EQ(full.location, "/next");

    // 12.5 is not whole and -1 is negative, so both times stay unset. Null content falls back to
    // the entire input.
    const std::string odd = R"({"__ttfb_millis":12.5,"__total_load_time_millis":-1,"__content":null})";
    const auto partial = extract_performance_metrics(odd);
    EXPECT_FALSE(partial.ttfb_ms);
    EXPECT_FALSE(partial.total_load_time_ms);
    EXPECT_EQ(partial.content, odd);

    const std::string page = "<html><body>hello</body></html>";
    const auto plain = extract_performance_metrics(page);
    EXPECT_EQ(plain.content, page);
    EXPECT_FALSE(plain.status_code);
}

TEST(CrawlUtils, LowerHex) {
    // The length is given because the first byte is zero and would otherwise end the string. Each
    // byte gives two digits, so 0F keeps its leading zero.
    EXPECT_EQ(to_lower_hex(std::string("\x00\xAB\x0F", 3)), "00ab0f");
    EXPECT_EQ(to_lower_hex(""), "");
}

}  // namespace
}  // namespace sitelens::crawler::crawler_state::utils
