// The page-vector store over a real crawl database: cache order, replacement per URL and session,
// search order with ties, zero and mismatched vectors, and failed inserts.
#include "sitelens/semantic/vector_storage.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sitelens/storage/temp_folder.h"

namespace sitelens::semantic {
namespace {

using storage::testing::TempFolder;

NgramFrequencies counts() {
    NgramFrequencies ngrams;
    ngrams.ngrams_1 = {{"ignored", 9}};
    ngrams.ngrams_2 = {{"page vectors", 2}};
    ngrams.ngrams_3 = {{"one page vector", 1}};
    return ngrams;
}

std::vector<std::string> urls_of(const std::vector<SearchResult>& results) {
    std::vector<std::string> urls;
    for (const auto& r : results) urls.push_back(r.url);
    return urls;
}

std::vector<std::string> urls_of(const std::vector<storage::PageVectorData>& rows) {
    std::vector<std::string> urls;
    for (const auto& r : rows) urls.push_back(r.url);
    return urls;
}

class VectorStorageTest : public ::testing::Test {
protected:
    std::shared_ptr<VectorStorageService> open() { return VectorStorageService::open(folder_.file("crawl.db")).value(); }
    TempFolder folder_;
};

TEST_F(VectorStorageTest, AnEmptyStoreFindsNothing) {
    const auto store = open();
    EXPECT_TRUE(store->get_all_pages().empty());
    EXPECT_TRUE(store->search_similar({1.0f, 0.0f}, 10).empty());
}

TEST_F(VectorStorageTest, InsertsAreStoredAndCachedWithTheirCounts) {
    const auto store = open();
    ASSERT_TRUE(store->insert_page("https://a.test/", "A", {1.0f, 0.0f}, counts(), 42, "s1"));
    const auto rows = store->get_all_pages();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "A");
    EXPECT_EQ(rows[0].word_count, 42u);
    EXPECT_EQ(rows[0].crawl_session_id, "s1");
    EXPECT_EQ(rows[0].ngrams_2, (storage::PageVectorData::NgramCounts{{"page vectors", 2}}));
    EXPECT_EQ(rows[0].ngrams_3, (storage::PageVectorData::NgramCounts{{"one page vector", 1}}));
    EXPECT_FALSE(rows[0].id);
    const auto reopened = open()->get_all_pages();
    ASSERT_EQ(reopened.size(), 1u);
    EXPECT_EQ(reopened[0].vector, rows[0].vector);
}

TEST_F(VectorStorageTest, SearchOrdersByScoreAndKeepsCacheOrderForTies) {
    const auto store = open();
    const std::vector<std::pair<std::string, std::vector<float>>> rows{
        {"https://a.test/low", {0.0f, 1.0f}},
        {"https://a.test/tie-1", {1.0f, 1.0f}},
        {"https://a.test/best", {1.0f, 0.0f}},
        {"https://a.test/tie-2", {2.0f, 2.0f}},
        {"https://a.test/short", {1.0f}},
    };
    for (const auto& [url, vector] : rows) ASSERT_TRUE(store->insert_page(url, "", vector, counts(), 1, "s"));
    const auto results = store->search_similar({1.0f, 0.0f}, 10);
    EXPECT_EQ(urls_of(results), (std::vector<std::string>{"https://a.test/best", "https://a.test/tie-1",
                                                          "https://a.test/tie-2", "https://a.test/low",
                                                          "https://a.test/short"}));
    EXPECT_FLOAT_EQ(results[0].score, 1.0f);
    EXPECT_EQ(results[1].score, results[2].score);
    EXPECT_EQ(results[4].score, 0.0f);  // another length scores 0 and is still listed
    EXPECT_EQ(urls_of(store->search_similar({1.0f, 0.0f}, 2)),
              (std::vector<std::string>{"https://a.test/best", "https://a.test/tie-1"}));
    EXPECT_TRUE(store->search_similar({1.0f, 0.0f}, 0).empty());
    // Zero, empty, mismatched and NaN queries score everything equally: cache order.
    const auto cache_order = urls_of(store->get_all_pages());
    for (const auto& query : std::vector<std::vector<float>>{
             {0.0f, 0.0f}, {}, {1.0f, 2.0f, 3.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}}) {
        EXPECT_EQ(urls_of(store->search_similar(query, 10)), cache_order);
    }
}

TEST_F(VectorStorageTest, AUrlIsReplacedOnlyWithinItsSession) {
    const auto store = open();
    ASSERT_TRUE(store->insert_page("https://a.test/", "old", {1.0f}, counts(), 1, "s1"));
    ASSERT_TRUE(store->insert_page("https://a.test/other", "", {1.0f}, counts(), 1, "s1"));
    ASSERT_TRUE(store->insert_page("https://a.test/", "new session", {1.0f}, counts(), 1, "s2"));
    EXPECT_EQ(urls_of(store->get_all_pages()),
              (std::vector<std::string>{"https://a.test/", "https://a.test/other", "https://a.test/"}));
    // The same URL and session again is refused by the database; the cache stays as it was.
    const auto before = store->get_all_pages();
    EXPECT_FALSE(store->insert_page("https://a.test/", "again", {1.0f}, counts(), 1, "s1"));
    EXPECT_EQ(store->get_all_pages(), before);
    // A second store on the same file caches every session's rows.
    EXPECT_EQ(open()->get_all_pages().size(), 3u);
}

TEST_F(VectorStorageTest, NonFiniteVectorsAreRefusedAndNotCached) {
    const auto store = open();
    EXPECT_FALSE(store->insert_page("https://a.test/", "", {std::numeric_limits<float>::infinity()}, counts(), 1, "s"));
    EXPECT_TRUE(store->get_all_pages().empty());
    EXPECT_TRUE(open()->get_all_pages().empty());
}

TEST_F(VectorStorageTest, StoredUrlsHideTheirPasswords) {
    const auto store = open();
    ASSERT_TRUE(store->insert_page("https://ann:secret@a.test/", "", {1.0f}, counts(), 1, "s"));
    EXPECT_EQ(urls_of(store->get_all_pages()), std::vector<std::string>{"https://***@a.test/"});
    EXPECT_EQ(urls_of(open()->get_all_pages()), std::vector<std::string>{"https://***@a.test/"});
}

TEST(CosineScore, FollowsTheFloatFormula) {
    EXPECT_FLOAT_EQ(cosine_score({1, 0}, {0, 1}), 0.0f);
    EXPECT_FLOAT_EQ(cosine_score({3, 4}, {6, 8}), 1.0f);
    EXPECT_FLOAT_EQ(cosine_score({1, 0}, {-1, 0}), -1.0f);
    EXPECT_EQ(cosine_score({}, {}), 0.0f);
    EXPECT_EQ(cosine_score({0, 0}, {1, 1}), 0.0f);
    EXPECT_EQ(cosine_score({1, 1}, {1}), 0.0f);
}

}  // namespace
}  // namespace sitelens::semantic
