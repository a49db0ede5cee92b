// Page rows built from named facts: the crawl's fixed columns, and the outgoing-links text, which
// must equal what the JSON writer makes of the same list.
#include "sitelens/crawler/page_rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::crawler::page_rows {
namespace {

// Checks the text of a page's outgoing links and the row built from a page's facts. links_text
// must give the same bytes as the JSON writer does for the same list, and its result is what goes
// into a row's outgoing_links. build_row takes the crawl's settings text and a set of named facts,
// and adds the columns that the caller does not supply.
TEST(PageRows, LinksTextIsTheWritersArray) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"https://a.test/"},
        {"https://a.test/a", "https://a.test/b?q=\"x\"", "https://a.test/\xFF", "tab\there"},
    };
    // The cases include an empty list, which a vector turns into [] and not null, and a byte that
    // is not valid UTF-8.
    for (const auto& links : cases) EXPECT_EQ(links_text(links), json::dump(nlohmann::json(links)));
}

TEST(PageRows, BuildRowFillsTheCrawlsFixedColumns) {
    // Designated initializers must follow the order in which the fields are declared; fields not
    // named keep their defaults.
    const auto row = build_row(R"({"concurrent_requests":4,"disable_external_links":false})", {.url = "https://a.test/x",
                                                              .status_code = 301,
                                                              .html_content = "<p>x</p>",
                                                              .response_headers = {{"content-type", "text/html"}},
                                                              .redirected_to = "https://a.test/y",
                                                              .outgoing_links = links_text({"https://a.test/y"}),
                                                              .segment_name = "blog"});
    EXPECT_EQ(row.url, "https://a.test/x");
    EXPECT_EQ(row.status_code, 301);
    EXPECT_EQ(row.html_content, "<p>x</p>");
    EXPECT_EQ(row.request_headers, "{}");
    EXPECT_EQ(row.response_headers, R"({"content-type":"text/html"})");
    EXPECT_EQ(row.crawl_config, R"({"concurrent_requests":4,"disable_external_links":false})");
    EXPECT_EQ(row.app_version, "26.11.9");
    EXPECT_EQ(row.redirected_to, "https://a.test/y");
    EXPECT_EQ(row.outgoing_links, R"(["https://a.test/y"])");
    EXPECT_EQ(row.segment_name, "blog");
    // The time differs from run to run, so only its presence is checked.
    EXPECT_FALSE(row.crawl_timestamp.empty());

    // With only a URL given, links stay unset, which differs from the [] of an empty list.
    const auto bare = build_row(R"({"concurrent_requests":4,"disable_external_links":false})", {.url = "https://b.test/"});
    EXPECT_EQ(bare.status_code, 0);
    EXPECT_EQ(bare.html_content, "");
    EXPECT_EQ(bare.response_headers, "{}");
    EXPECT_EQ(bare.redirected_to, std::nullopt);
    EXPECT_EQ(bare.outgoing_links, std::nullopt);
}

}  // namespace
}  // namespace sitelens::crawler::page_rows
