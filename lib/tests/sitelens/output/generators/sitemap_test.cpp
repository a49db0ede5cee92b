/*
 * Checks the crawl-map HTML by storing pages in a fixture database, generating the page for one
 * session and comparing the graph JSON inside its script. Rows go in first and generate_html runs
 * after them, because the graph is built from what the database holds at the call. page_json keeps
 * the raw text for exact comparisons, while page_data parses it for lookups by key. The cases
 * settle which stored pages become nodes, where the root lands, how crawled text is escaped, and
 * which start URLs give an error or an empty graph.
 */
#include "sitelens/output/generators/sitemap.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "sitelens/templates/graph_templates.h"
#include "../report_fixture.h"

namespace sitelens::output::generators::sitemap {
namespace {

using testing::ReportFixture;
using testing::StoredPage;

constexpr const char* SESSION = "690b9b80-4d98cf";

// The JSON the page declares, read back from between "const graphData = " and ";\n".
nlohmann::json page_data(const std::string& page) {
    const std::string start = "const graphData = ";
    const auto from = page.find(start);
    EXPECT_NE(from, std::string::npos);
    // JSON text cannot hold a raw newline inside a string, so the first ";\n" after the marker
    // ends the declaration even if a title contains a semicolon.
    const auto to = page.find(";\n", from);
    return nlohmann::json::parse(page.substr(from + start.size(), to - from - start.size()));
}

std::string page_json(const std::string& page) {
    const std::string start = "const graphData = ";
    const auto from = page.find(start) + start.size();
    return page.substr(from, page.find(";\n", from) - from);
}

// internal_links is pasted in as raw JSON without quotes, so a caller can pass a list or a value
// of the wrong type. second follows a literal 0 and must therefore stay between 0 and 9 to give a
// two-digit seconds field.
StoredPage with_links(std::string url, int second, const std::string& internal_links, std::string html = "") {
    StoredPage stored(std::move(url), "2025-01-01T00:00:0" + std::to_string(second) + "Z",
                      {{"complete_analysis", R"({"title":"x","internal_links":)" + internal_links + "}"}});
    // An empty html leaves whatever the StoredPage constructor set instead of storing an empty
    // body.
    if (!html.empty()) stored.html = std::move(html);
    return stored;
}

TEST(SitemapGraph, NodesOnTheStartHostAndTheirInternalLinks) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    // Of these five links three survive: /a twice, each with value 1, and the page's link to
    // itself. "/a/" is dropped because no stored page has that exact URL, and the blog link
    // because its target is not a node.
    fixture.add_page(SESSION, with_links("https://shop.test/", 1,
                                         R"(["https://shop.test/a","https://shop.test/a","https://shop.test/",)"
                                         R"("https://shop.test/a/","https://blog.shop.test/"])",
                                         "<title> Home </title><meta name=\"description\" content=\" D \">"
                                         "<meta name=\"twitter:image\" content=\"https://i.test/t.png\">"));
    // A string where a list belongs gives no links and no error, and HTML without title or meta
    // tags gives null fields.
    fixture.add_page(SESSION, with_links("https://shop.test/a", 2, R"("not a list")", "<body>no title</body>"));
    fixture.add_page(SESSION, with_links("https://blog.shop.test/", 3, "[]"));
    // A second row for a URL that already has a node. Its link back to the start page is absent
    // from the expected JSON, so the first row for a URL decides.
    fixture.add_page(SESSION, with_links("https://shop.test/a", 4, R"(["https://shop.test/"])"));
    // A URL that cannot be parsed has no host to compare, so the page is passed over and the rest
    // of the graph is still built.
    fixture.add_page(SESSION, {"not a url", "2025-01-01T00:00:05Z", {}});
    const auto page = SitemapGenerator::generate_html(fixture.database(), SESSION);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page_json(*page),
              R"({"nodes":[{"id":"https://shop.test/","group":3,"status":200,"url":"https://shop.test/",)"
              R"("title":"Home","description":"D","image":"https://i.test/t.png"},)"
              R"({"id":"https://shop.test/a","group":3,"status":200,"url":"https://shop.test/a","title":null,)"
              R"("description":null,"image":null}],)"
              R"("links":[{"source":"https://shop.test/","target":"https://shop.test/a","value":1},)"
              R"({"source":"https://shop.test/","target":"https://shop.test/a","value":1},)"
              R"({"source":"https://shop.test/","target":"https://shop.test/","value":1}],)"
              R"("root":"https://shop.test/"})");
    EXPECT_NE(page->find("<title>Quillmark Site Crawl Map</title>"), std::string::npos);
    EXPECT_NE(page->find(templates::d3_script_tag()), std::string::npos);
    // No title here carries the placeholder text, so finding it would mean the template was never
    // filled in.
    EXPECT_EQ(page->find("{json_data}"), std::string::npos);
}

TEST(SitemapGraph, TheRootIsTheStartUrlsNode) {
    // The start URL as typed (no path) names the stored page "https://shop.test/", which comes
    // second; a session whose start page was not stored has no root.
    for (const auto& [start, root] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"https://shop.test", "https://shop.test/"}, {"https://shop.test/gone", nullptr}}) {
        // A fresh fixture for each start URL, so that the session row of one case cannot answer
        // for the next.
        ReportFixture fixture;
        fixture.add_session(SESSION, start);
        fixture.add_page(SESSION, with_links("https://shop.test/new", 1, "[]"));
        fixture.add_page(SESSION, with_links("https://shop.test/", 2, R"(["https://shop.test/"])"));
        const auto page = SitemapGenerator::generate_html(fixture.database(), SESSION);
        ASSERT_TRUE(page) << page.error().message();
        const auto data = page_data(*page);
        // data is const, and reading a missing key of a const json object with operator[] is
        // undefined, so contains is asked first. The default json value is null, which equals the
        // nullptr expected for the start page that was not stored.
        EXPECT_EQ(data.contains("root") ? data["root"] : nlohmann::json(), root) << start;
    }
}

TEST(SitemapGraph, AStartUrlThatRedirectedRootsTheTreeWhereItLed) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/docs");
    // Two hops, 301 to /docs/ and 302 to /docs/en/, each with its own row. Following just one hop
    // would leave the root at /docs/, so the chain has to be walked to its end.
    fixture.add_page(SESSION, StoredPage("https://shop.test/docs", "2025-01-01T00:00:01Z", {}, 301, "https://shop.test/docs/"));
    fixture.add_page(SESSION, StoredPage("https://shop.test/docs/", "2025-01-01T00:00:02Z", {}, 302, "https://shop.test/docs/en/"));
    fixture.add_page(SESSION, with_links("https://shop.test/docs/en/", 3, R"(["https://shop.test/docs/en/"])"));
    const auto page = SitemapGenerator::generate_html(fixture.database(), SESSION);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page_data(*page)["root"], "https://shop.test/docs/en/");
}

TEST(SitemapGraph, CrawledTextCannotEndTheScript) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    // The entities decode to a real "</script>" in the title, which would close the script element
    // if written as it stands. The title also holds the template's own placeholder and U+2028,
    // given as its three UTF-8 bytes.
    fixture.add_page(SESSION, with_links("https://shop.test/", 1, "[]",
                                         "<title>a&lt;/script&gt;b {json_data} ]]&gt; \xe2\x80\xa8 end</title>"));
    const auto page = SitemapGenerator::generate_html(fixture.database(), SESSION);
    ASSERT_TRUE(page);
    // The leading "a" ties the search to the title, since the page's own closing script tags are
    // legitimate.
    EXPECT_EQ(page->find("a</script>"), std::string::npos);
    // Finding {json_data} here shows that filling the template does not expand a placeholder that
    // came in with the data.
    EXPECT_NE(page->find(R"(a\u003c/script>b {json_data})"), std::string::npos);
    EXPECT_EQ(page_data(*page)["nodes"][0]["title"], "a</script>b {json_data} ]]> \xe2\x80\xa8 end");
}

TEST(SitemapGraph, Failures) {
    ReportFixture fixture;
    EXPECT_EQ(SitemapGenerator::generate_html(fixture.database(), SESSION).error().message(),
              "Crawl metadata not found");
    // Once the session row exists the failure moves on to parsing its start URL, hence the
    // different message.
    fixture.add_session(SESSION, "/relative");
    EXPECT_EQ(SitemapGenerator::generate_html(fixture.database(), SESSION).error().message(),
              "relative URL without a base");
    // A start URL without a host, or a host one label longer than the pages', gives no nodes.
    for (const std::string start : {"mailto:someone@shop.test", "https://www.shop.test/"}) {
        ReportFixture other;
        other.add_session(SESSION, start);
        other.add_page(SESSION, with_links("https://shop.test/", 1, "[]"));
        const auto page = SitemapGenerator::generate_html(other.database(), SESSION);
        ASSERT_TRUE(page) << start;
        // Without nodes the root key is left out altogether, not written as null.
        EXPECT_EQ(page_json(*page), R"({"nodes":[],"links":[]})") << start;
    }
}

}  // namespace
}  // namespace sitelens::output::generators::sitemap
