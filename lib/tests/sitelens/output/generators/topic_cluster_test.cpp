/*
 * Checks how stored page vectors become a topic map: pages whose cosine similarity passes a
 * threshold are linked, and linked pages share a numbered group. Vectors are added through the
 * fixture, and data() then generates the page for one session and parses the graph in its script.
 * Titles come from the vector rows, while description and image come from a stored page with the
 * same URL. Exact float inputs matter here, since a rounding step could push a score across the
 * threshold.
 */
#include "sitelens/output/generators/topic_cluster.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "../report_fixture.h"

namespace sitelens::output::generators::topic_cluster {
namespace {

using testing::ReportFixture;
using testing::StoredPage;

constexpr const char* SESSION = "690b9b80-4d98cf";
constexpr const char* OTHER = "690b9b81-000001";

std::string page_json(const std::string& page) {
    const std::string start = "const graphData = ";
    const auto from = page.find(start) + start.size();
    return page.substr(from, page.find(";\n", from) - from);
}

// Meant for sessions whose generation must succeed, as the result is dereferenced for parsing. The
// error case calls generate_html itself.
nlohmann::json data(const ReportFixture& fixture, const std::string& session = SESSION) {
    const auto page = TopicClusterGenerator::generate_html(fixture.database(), session);
    EXPECT_TRUE(page) << page.error().message();
    return nlohmann::json::parse(page_json(*page));
}

// A vector whose single-precision norm, summed in order, is exactly 1, so its cosine to (1, 0, 0)
// is exactly `cosine`: the third part, small, takes up what the first two leave.
std::vector<float> at(float cosine) {
    // Starts from the rounded square root, then steps down one float at a time until cosine² + y²
    // falls below 1, which leaves a positive remainder for z.
    float y = std::sqrt(1.0f - cosine * cosine);
    while (cosine * cosine + y * y >= 1.0f) y = std::nextafter(y, 0.0f);
    // Stored as a float in the order a norm loop would add the parts, because float addition
    // depends on order and the sum must come out as exactly 1.
    const float partial = cosine * cosine + y * y;
    float z = std::sqrt(1.0f - partial);
    // Moves z one float up or down, depending on the side of 1 the sum is on. The cap of 1000
    // steps makes a cosine with no fitting z fail the check below instead of looping forever.
    for (int i = 0; i < 1000 && partial + z * z != 1.0f; ++i) z = std::nextafter(z, partial + z * z < 1.0f ? 2.0f : 0.0f);
    EXPECT_EQ(partial + z * z, 1.0f);
    return {cosine, y, z};
}

TEST(TopicCluster, OnePageIsOneClusterWithoutLinks) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    fixture.add_page(SESSION, {"https://shop.test/", "2025-01-01T00:00:01Z", {}});
    fixture.add_page_vector(SESSION, "https://shop.test/", "Home <b>", {1.0f, 0.0f});
    const auto page = TopicClusterGenerator::generate_html(fixture.database(), SESSION);
    ASSERT_TRUE(page);
    EXPECT_EQ(page_json(*page),
              R"({"nodes":[{"id":"https://shop.test/","group":1,"url":"https://shop.test/","title":"Home \u003cb>",)"
              R"("description":null,"image":null}],"links":[]})");
    EXPECT_NE(page->find("<title>Quillmark Topic Cluster Map</title>"), std::string::npos);
}

TEST(TopicCluster, LinksNeedMoreThanTheThreshold) {
    // The float nearest 0.35 is exactly the threshold, which does not link.
    for (const auto& [cosine, linked] : {std::pair{0.35f, false}, std::pair{0.36f, true}}) {
        ReportFixture fixture;
        fixture.add_page_vector(SESSION, "https://a.test/", "A", {1.0f, 0.0f, 0.0f});
        // Its direction is the same as A's, so padding the shorter vector with zeros would score 1
        // and link the two. The differing length, four numbers against three, has to rule the pair
        // out first.
        fixture.add_page_vector(SESSION, "https://b.test/", "B", {cosine, 0.0f, 0.0f, 0.0f});  // other length: 0
        fixture.add_page_vector(SESSION, "https://c.test/", "C", at(cosine));
        const auto graph = data(fixture);
        ASSERT_EQ(graph["nodes"].size(), 3u);
        EXPECT_EQ(graph["links"].size(), linked ? 1u : 0u) << cosine;
        const auto groups = std::vector<int>{graph["nodes"][0]["group"], graph["nodes"][1]["group"], graph["nodes"][2]["group"]};
        // Nodes come out cluster by cluster. At 0.36 the order is A, C, B, so the groups read 1,
        // 1, 2; at 0.35 nothing links and every page is its own group.
        EXPECT_EQ(groups, linked ? std::vector<int>({1, 1, 2}) : std::vector<int>({1, 2, 3})) << cosine;
        if (linked) {
            EXPECT_EQ(graph["links"][0]["source"], "https://a.test/");
            EXPECT_EQ(graph["links"][0]["target"], "https://c.test/");
        }
    }
}

TEST(TopicCluster, ChainsMakeOneClusterAndOnlyTheAskedSessionCounts) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    fixture.add_page(SESSION, StoredPage("https://shop.test/b", "2025-01-01T00:00:01Z", {}));
    // Points the same way as c below, so it would link to c with a score of 1 if vectors of
    // another session leaked in.
    fixture.add_page_vector(OTHER, "https://shop.test/other", "Other session", {0.0f, 1.0f, 0.0f});
    fixture.add_page_vector(SESSION, "https://shop.test/a", "A", {1.0f, 0.0f, 0.0f});
    // Added second but expected last: the cluster that starts at a is finished before the next one
    // begins.
    fixture.add_page_vector(SESSION, "https://shop.test/lonely", "L", {0.0f, 0.0f, 1.0f});
    fixture.add_page_vector(SESSION, "https://shop.test/c", "C", {0.0f, 1.0f, 0.0f});
    // The bridge of the chain. Its norm is √2, so it scores 1/√2, about 0.707, against both a and
    // c, while a and c score 0 against each other and join only through b.
    fixture.add_page_vector(SESSION, "https://shop.test/b", "B", {1.0f, 1.0f, 0.0f});
    const auto graph = data(fixture);
    ASSERT_EQ(graph["nodes"].size(), 4u);
    // a finds b; b finds a and c: a, b and c are one cluster, in depth-first order.
    const auto node = [&](int i) { return std::make_pair(graph["nodes"][i]["id"].get<std::string>(), graph["nodes"][i]["group"].get<int>()); };
    EXPECT_EQ(node(0), std::make_pair(std::string("https://shop.test/a"), 1));
    EXPECT_EQ(node(1), std::make_pair(std::string("https://shop.test/b"), 1));
    EXPECT_EQ(node(2), std::make_pair(std::string("https://shop.test/c"), 1));
    EXPECT_EQ(node(3), std::make_pair(std::string("https://shop.test/lonely"), 2));
    // The link from a to b and from c to b, each once; the value is the shortest float text.
    EXPECT_EQ(graph["links"], nlohmann::json::parse(
                                  R"([{"source":"https://shop.test/a","target":"https://shop.test/b","value":0.70710677},)"
                                  R"({"source":"https://shop.test/c","target":"https://shop.test/b","value":0.70710677}])"));
    // b has a stored page row in its session (with the fixture's HTML): description and image are read from it.
    EXPECT_TRUE(graph["nodes"][1]["description"].is_null());

    ReportFixture empty;
    // Vectors exist, but none for the asked session, and that is an error rather than an empty
    // graph.
    empty.add_page_vector(OTHER, "https://shop.test/other", "Other session", {1.0f});
    EXPECT_EQ(TopicClusterGenerator::generate_html(empty.database(), SESSION).error().message(), NO_PAGE_VECTORS);
}

TEST(TopicCluster, SameUrlTwiceInOneSessionIsOneNode) {
    ReportFixture fixture;
    fixture.add_session(SESSION, "https://shop.test/");
    StoredPage stored("https://shop.test/", "2025-01-01T00:00:01Z", {});
    stored.html = "<meta name=\"description\" content=\"About\"><meta property=\"og:image\" content=\"https://i.test/x.png\">";
    fixture.add_page(SESSION, stored);
    // The vector row and the stored page share this URL and merge into one node: title from here,
    // description and image from the page's meta tags.
    fixture.add_page_vector(SESSION, "https://shop.test/", "First", {1.0f, 0.0f});
    // Has a vector but no stored page, and still becomes a node. It is at right angles to the
    // first vector, so the score is 0 and no link appears.
    fixture.add_page_vector(SESSION, "https://shop.test/x", "X", {0.0f, 1.0f});
    const auto graph = data(fixture);
    ASSERT_EQ(graph["nodes"].size(), 2u);
    EXPECT_EQ(graph["nodes"][0]["title"], "First");
    EXPECT_EQ(graph["nodes"][0]["description"], "About");
    EXPECT_EQ(graph["nodes"][0]["image"], "https://i.test/x.png");
    EXPECT_TRUE(graph["links"].empty());
}

TEST(TopicCluster, NonFiniteVectorsAreRefusedAtInsert) {
    ReportFixture fixture;
    const auto row = fixture.database().insert_page_vector(storage::PageVectorData::create(
        "https://shop.test/", "T", {std::numeric_limits<float>::quiet_NaN()}, 0, {}, {}, SESSION));
    EXPECT_FALSE(row);
    // Huge values whose sums overflow score 0 and are never linked.
    fixture.add_page_vector(SESSION, "https://a.test/", "A", {3e38f, 3e38f});
    fixture.add_page_vector(SESSION, "https://b.test/", "B", {3e38f, 3e38f});
    const auto graph = data(fixture);
    EXPECT_EQ(graph["nodes"].size(), 2u);
    EXPECT_TRUE(graph["links"].empty());
}

}  // namespace
}  // namespace sitelens::output::generators::topic_cluster
