// Keyword rankings over stored n-gram counts: the scoring branches, the usable-count rule with
// its 64-bit sums, and the page ranking's order and cut.
#include "sitelens/output/generators/html/keyword_scores.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sitelens::output::generators::html {
namespace {

// Each inner list is one page and each text one analyzer record of it; an empty list still counts
// as a page. Pointers are taken once records is full, since growing the vector would move its
// elements, and they are valid only until the end of the iteration.
std::vector<KeywordScore> site_ranking(const std::vector<std::vector<const char*>>& pages) {
    SiteKeywordTables tables;
    for (const auto& texts : pages) {
        std::vector<nlohmann::json> records;
        for (const char* text : texts) records.push_back(nlohmann::json::parse(text));
        std::vector<const nlohmann::json*> pointers;
        for (const auto& r : records) pointers.push_back(&r);
        tables.add_page(pointers);
    }
    return tables.ranking();
}

// NaN equals nothing, itself included, so a keyword missing from the ranking fails the comparison
// instead of passing for a score of 0.
double score_of(const std::vector<KeywordScore>& scores, const std::string& keyword) {
    for (const auto& s : scores)
        if (s.keyword == keyword) return s.score;
    return NAN;
}

TEST(KeywordScores, SiteRankingBranchesAndWeights) {
    // One page: df = N, base 0, so 0.7 x count, raised by heading and early-position weights.
    const auto single = site_ranking({{R"({"ngrams_1":{"shop":10,"cart":4},"ngrams_2":{"shop now":2},)"
                                       R"("heading_counts":{"cart":2},"early_position_weight":{"cart":0.5,"shop":-1}})"}});
    // 0.7 x 10 is 7, and the early-position weight of -1 times 0.15 takes 15 percent off: this
    // weight can also lower a score.
    EXPECT_DOUBLE_EQ(score_of(single, "shop"), 7.0 * (1 - 0.15));
    // 0.7 x 4 is 2.8. Two headings at 0.2 each add 0.4, and 0.5 x 0.15 adds 0.075.
    EXPECT_DOUBLE_EQ(score_of(single, "cart"), 2.8 * (1 + 0.4 + 0.075));
    EXPECT_DOUBLE_EQ(score_of(single, "shop now"), 1.4);
    EXPECT_EQ(single.front().keyword, "shop");

    // Four pages: "half" on exactly two takes the rare branch, "most" on three the common one.
    const auto four = site_ranking({{R"({"ngrams_1":{"half":3,"most":1}})"},
                                    {R"({"ngrams_1":{"half":1,"most":1}})", R"({"ngrams_1":{"most":5}})"},
                                    {R"({"ngrams_1":{"most":1}})"},
                                    {}});
    // The count is 3 + 1 over two of four pages, giving log(4/2) x 4 plus 0.3. The fourth page has
    // no records but still counts towards the four.
    EXPECT_DOUBLE_EQ(score_of(four, "half"), std::log(2.0) * 4 + 0.3);
    // The count is 1 + 1 + 5 + 1 = 8. The second page's two records are added up, but they count
    // as one page, so three pages hold the word.
    EXPECT_DOUBLE_EQ(score_of(four, "most"), std::log(4.0 / 3.0) * 8 * 0.3 + 8 * 0.7);
}

TEST(KeywordScores, OnlyNonNegativeIntegersCountAndSumsDoNotWrapAt32Bits) {
    const auto scores = site_ranking({{R"({"ngrams_1":{"a":3.5,"b":-2,"c":"7","d":null,"e":4294967301}})"}});
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].keyword, "e");
    // The count is 2^32 + 5, so a 32-bit sum would leave just 5.
    EXPECT_DOUBLE_EQ(scores[0].score, 0.7 * 4294967301.0);
    // Two counts whose sum passes 2^32, and heading counts that do too.
    const auto summed = site_ranking({{R"({"ngrams_1":{"w":4294967295},"heading_counts":{"w":4294967295}})"},
                                      {R"({"ngrams_1":{"w":2},"heading_counts":{"w":1}})"}});
    ASSERT_EQ(summed.size(), 1u);
    // 4294967295 + 2 is 2^32 + 1, and the heading counts add up to exactly 2^32, which would wrap
    // to 0 and lose the heading weight. Both pages hold the word, so the logarithm is 0 and 0.7 x
    // count remains.
    const double c = 4294967297.0;
    const double l = c * 0.7;
    EXPECT_DOUBLE_EQ(summed[0].score, l + 4294967296.0 * 0.2 * l);
    const auto page = calculate_page_keyword_analysis(nlohmann::json::parse(R"({"ngrams_1":{"e":4294967301,"f":true}})"));
    ASSERT_EQ(page.size(), 1u);
    EXPECT_DOUBLE_EQ(page[0].score, 4294967301.0);
    EXPECT_TRUE(site_ranking({{R"("not an object")"}, {R"({"ngrams_1":[1]})"}}).empty());
}

TEST(KeywordScores, PageRankingKeepsMapOrderForTiesAndCutsAtFifty) {
    const auto tied = calculate_page_keyword_analysis(
        nlohmann::json::parse(R"({"ngrams_2":{"b c":2},"ngrams_1":{"z":2,"a":2,"m":3},"ngrams_3":{"x y z":2}})"));
    std::vector<std::string> order;
    for (const auto& s : tied) order.push_back(s.keyword);
    // Equal counts follow the n-gram size and then the key order of the parsed object, not the
    // order in the text: "a" comes before "z" although "z" was written first.
    EXPECT_EQ(order, (std::vector<std::string>{"m", "a", "z", "b c", "x y z"}));
    nlohmann::json many;
    for (int i = 0; i < 80; ++i) many["ngrams_1"]["w" + std::to_string(i)] = i;
    const auto cut = calculate_page_keyword_analysis(many);
    // The 80 words have counts from 0 to 79, so the cut at 50 has to come after sorting for w79 to
    // lead.
    ASSERT_EQ(cut.size(), 50u);
    EXPECT_EQ(cut.front().keyword, "w79");
    EXPECT_TRUE(calculate_page_keyword_analysis(nlohmann::json::parse("{}")).empty());
}

}  // namespace
}  // namespace sitelens::output::generators::html
