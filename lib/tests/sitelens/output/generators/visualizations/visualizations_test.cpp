/*
 * Checks three generators that turn a session's stored pages into JSON text: a force-directed link
 * graph, a tree of URL paths and a word cloud of titles. Each test adds pages through the page()
 * helper, passes fixture.pages() to a generator and compares the text or its parsed form. Exact
 * text is used where layout and key order count, parsed JSON where the values alone matter. Bad
 * links and bad URLs are mixed in with good pages, since one odd row must not stop the output.
 */
#include "sitelens/output/generators/visualizations/visualizations.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "sitelens/json/json_writer.h"
#include "../../report_fixture.h"

namespace sitelens::output::generators::visualizations {
namespace {

using testing::ReportFixture;
using testing::StoredPage;

constexpr const char* SESSION = "690b9b80-4d98cf";

// A nullopt for links means that nothing was stored, which differs from "[]", an empty stored
// list. The title is pasted into the HTML unescaped, so it should hold no markup.
StoredPage page(std::string url, int second, std::optional<std::string> links = "[]", std::string title = "") {
    // Pads to two digits because seconds here run up to 50. With equal lengths the timestamps sort
    // the same as text and as times.
    StoredPage stored(std::move(url), "2025-01-01T00:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + "Z", {});
    stored.outgoing_links = std::move(links);
    // An empty title leaves the title element out entirely rather than writing an empty one.
    stored.html = title.empty() ? "<html><body></body></html>" : "<html><head><title>" + title + "</title></head></html>";
    return stored;
}

TEST(Visualizations, EmptySession) {
    ReportFixture fixture;
    const auto pages = fixture.pages(SESSION);
    EXPECT_EQ(*generate_force_directed_graph(pages), "{\n  \"nodes\": [],\n  \"links\": []\n}");
    // The root is written even with no pages, with size 0 and neither a children nor a url key.
    EXPECT_EQ(*generate_tree_graph(pages), "{\n  \"name\": \"root\",\n  \"path\": \"/\",\n  \"size\": 0\n}");
    EXPECT_EQ(*generate_word_cloud(pages), "[]");
}

TEST(Visualizations, ForceDirectedWeightsAndRadius) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://s.test/");
    std::string many = "[\"https://s.test/b\",\"https://s.test/b\",\"https://s.test/b\",\"https://s.test/a/\","
                       "\"https://s.test/a/\",\"https://s.test/c/\",\"https://elsewhere.test/\"]";
    // One link comes out of the seven: /b with value 3 for its three mentions. The two links to
    // the page itself are dropped, "/c/" does not match the stored "/c", and the last URL was not
    // crawled. One distinct target gives radius 5 + 1 = 6, and the expected group equals the
    // number of slashes in the URL, here 4.
    fixture.add_page(SESSION, page("https://s.test/a/", 1, many));
    // No stored links here and unparsable ones in the next page both count as no links, which
    // leaves the base radius of 5.
    fixture.add_page(SESSION, page("https://s.test/b", 2, std::nullopt));
    fixture.add_page(SESSION, page("https://s.test/c", 3, "not json"));
    // 25 distinct crawled targets cap the radius at 25.
    std::string hub = "[";
    for (int i = 0; i < 25; ++i) {
        const std::string url = "https://s.test/p" + std::to_string(i);
        fixture.add_page(SESSION, page(url, 10 + i));
        // Puts a comma before every URL but the first, so the finished text is a valid JSON list.
        hub += (i ? ",\"" : "\"") + url + "\"";
    }
    fixture.add_page(SESSION, page("https://s.test/hub", 50, hub + "]"));
    const auto text = generate_force_directed_graph(fixture.pages(SESSION));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(
              "{\n  \"nodes\": [\n    {\n      \"id\": \"https://s.test/a/\",\n      \"group\": 4,\n      \"radius\": 6.0\n"
              "    },\n    {\n      \"id\": \"https://s.test/b\",\n      \"group\": 3,\n      \"radius\": 5.0\n    },\n"))
        << *text;
    // Written element by element, the file is still the pretty print of the whole graph.
    EXPECT_EQ(*text, sitelens::json::dump(nlohmann::ordered_json::parse(*text), sitelens::json::Style::Pretty));
    const auto graph = nlohmann::json::parse(*text);
    // The hub's 25 targets would give 5 + 25 = 30, so 25.0 shows the cap at work.
    EXPECT_EQ(graph["nodes"].back()["radius"], 25.0);
    // 25 links from the hub plus the single one from /a/.
    ASSERT_EQ(graph["links"].size(), 26u);
    EXPECT_EQ(graph["links"][0], nlohmann::json::parse(R"({"source":"https://s.test/a/","target":"https://s.test/b","value":3.0})"));
}

TEST(Visualizations, TreeByPathSegments) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://s.test/");
    fixture.add_page(SESSION, page("https://s.test/a/b", 1));
    fixture.add_page(SESSION, page("https://s.test/a/c?q=1", 2));
    // Host, query and trailing slash play no part in the path, so this lands on the same /a/c node
    // as the page before. The node takes over this later URL, and its size stays 1 instead of
    // growing to 2.
    fixture.add_page(SESSION, page("https://other.test/a/c/", 3));
    fixture.add_page(SESSION, page("not a url", 4));
    fixture.add_page(SESSION, page("https://s.test/", 5));
    const auto text = generate_tree_graph(fixture.pages(SESSION));
    ASSERT_TRUE(text);
    // Sizes add up from the leaves: b and c have 1 each, a has 2, and the root has 3 because the
    // page at "/" counts as well. The URL that does not parse adds nothing.
    EXPECT_EQ(*text,
              "{\n  \"name\": \"root\",\n  \"path\": \"/\",\n  \"children\": [\n    {\n      \"name\": \"a\",\n"
              "      \"path\": \"/a\",\n      \"children\": [\n        {\n          \"name\": \"b\",\n"
              "          \"path\": \"/a/b\",\n          \"url\": \"https://s.test/a/b\",\n          \"size\": 1\n"
              "        },\n        {\n          \"name\": \"c\",\n          \"path\": \"/a/c\",\n"
              "          \"url\": \"https://other.test/a/c/\",\n          \"size\": 1\n        }\n      ],\n"
              "      \"size\": 2\n    }\n  ],\n  \"url\": \"https://s.test/\",\n  \"size\": 3\n}");
}

TEST(Visualizations, WordCloudCountsTitleWords) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://s.test/");
    fixture.add_page(SESSION, page("https://s.test/1", 1, "[]", "Cloud Storage e-mail"));
    // Punctuation is stripped, so "cloud:" counts with "Cloud", just as "e-mail" above becomes
    // email. "of", "a" and "tip" are left out, while "tips" is counted.
    fixture.add_page(SESSION, page("https://s.test/2", 2, "[]", "cloud: storage tips of a tip"));
    // Lowercasing has to reach beyond ASCII, É to é. "ünï" is kept although it has three letters
    // like the dropped "tip"; in UTF-8 it takes five bytes.
    fixture.add_page(SESSION, page("https://s.test/3", 3, "[]", "Ünï CAFÉ"));
    const auto text = generate_word_cloud(fixture.pages(SESSION));
    ASSERT_TRUE(text);
    const auto items = nlohmann::json::parse(*text);
    // Higher counts come first, and words with equal counts keep the order in which they first
    // appeared.
    EXPECT_EQ(items, nlohmann::json::parse(R"([{"text":"cloud","value":2},{"text":"storage","value":2},)"
                                           R"({"text":"email","value":1},{"text":"tips","value":1},)"
                                           R"({"text":"ünï","value":1},{"text":"café","value":1}])"));
}

TEST(Visualizations, WordCloudKeepsTheHundredMostFrequent) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://s.test/");
    std::string title;
    for (int i = 0; i < 150; ++i) title += "word" + std::to_string(i) + " ";
    fixture.add_page(SESSION, page("https://s.test/1", 1, "[]", title));
    // Raises the last of the 150 words to a count of 2. Cutting to a hundred before sorting would
    // lose it, so the sort must come first.
    fixture.add_page(SESSION, page("https://s.test/2", 2, "[]", "word149"));
    const auto items = nlohmann::json::parse(*generate_word_cloud(fixture.pages(SESSION)));
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items[0], nlohmann::json::parse(R"({"text":"word149","value":2})"));
    EXPECT_EQ(items[1]["text"], "word0");
}

}  // namespace
}  // namespace sitelens::output::generators::visualizations
