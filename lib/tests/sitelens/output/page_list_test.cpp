/*
 * Runs the page list of a crawl session against a real database that each test fills through
 * ReportFixture. A session's rows are loaded into a PageList, and for_each then hands its entries
 * one by one to a callback, whose Result decides whether the walk goes on. Rows are stored before
 * the list is loaded; the deletion test alone changes the table afterwards.
 */
#include "sitelens/output/page_list.h"

#include <gtest/gtest.h>

#include "report_fixture.h"

namespace sitelens::output {
namespace {

using testing::ReportFixture;

// A failed walk is reported without ending the test, so the caller still compares the URLs
// gathered up to the error.
std::vector<std::string> urls_of(const PageList& pages) {
    std::vector<std::string> urls;
    const auto walked = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        urls.push_back(entry.page.url);
        return {};
    });
    EXPECT_TRUE(walked) << walked.error().message();
    return urls;
}

TEST(PageList, OldestFetchFirstThenStoreOrderOnlyThisSession) {
    ReportFixture fixture;
    fixture.add_session("690b9b80-000001", "https://a.test/");
    fixture.add_session("690b9b80-000002", "https://b.test/");
    // The latest page is stored first, so plain insertion order would fail. The two pages at
    // 00:00:05 tie and must keep the order in which they were stored. The page of the other
    // session is the oldest of all and would come first if sessions were mixed.
    fixture.add_page("690b9b80-000001", {"https://a.test/late", "2025-01-01T00:00:09Z", {}});
    fixture.add_page("690b9b80-000001", {"https://a.test/tie-1", "2025-01-01T00:00:05Z", {}});
    fixture.add_page("690b9b80-000002", {"https://b.test/", "2025-01-01T00:00:01Z", {}});
    fixture.add_page("690b9b80-000001", {"https://a.test/tie-2", "2025-01-01T00:00:05Z", {}});
    const auto pages = fixture.pages("690b9b80-000001");
    EXPECT_EQ(pages.size(), 3u);
    EXPECT_EQ(urls_of(pages), (std::vector<std::string>{"https://a.test/tie-1", "https://a.test/tie-2",
                                                        "https://a.test/late"}));
    // A session that was never added loads as an empty list, not as an error: the fixture's
    // pages() expects the load to succeed.
    EXPECT_TRUE(fixture.pages("690b9b80-00000f").empty());
}

TEST(PageList, EachPageComesWithItsOutputsByName) {
    ReportFixture fixture;
    fixture.add_session("690b9b80-000001", "https://a.test/");
    // The outputs are stored in an order that is not alphabetical, so the sorted names below
    // cannot come from insertion order.
    fixture.add_page("690b9b80-000001", {"https://a.test/", "2025-01-01T00:00:01Z",
                                         {{"warnings", "[]"}, {"complete_analysis", "{}"}, {"field_vitals", "{}"}}});
    std::vector<std::string> names;
    ASSERT_TRUE(fixture.pages("690b9b80-000001").for_each([&](const PageEntry& entry) -> Result<void> {
        EXPECT_TRUE(entry.page.id.has_value());
        for (const auto& output : entry.outputs) names.push_back(output.analyzer_name);
        return {};
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"complete_analysis", "field_vitals", "warnings"}));
}

TEST(PageList, WalkStopsAtTheFirstErrorAndSkipsDeletedPages) {
    ReportFixture fixture;
    fixture.add_session("690b9b80-000001", "https://a.test/");
    fixture.add_page("690b9b80-000001", {"https://a.test/1", "2025-01-01T00:00:01Z", {}});
    const auto gone = fixture.add_page("690b9b80-000001", {"https://a.test/2", "2025-01-01T00:00:02Z", {}});
    fixture.add_page("690b9b80-000001", {"https://a.test/3", "2025-01-01T00:00:03Z", {}});
    // The list is loaded before the row is deleted, so the walk itself has to pass over a page
    // that was listed and is gone.
    const auto pages = fixture.pages("690b9b80-000001");
    fixture.execute_sql("DELETE FROM pages WHERE id = " + std::to_string(gone));
    EXPECT_EQ(urls_of(pages), (std::vector<std::string>{"https://a.test/1", "https://a.test/3"}));

    // Two pages are still stored, so a single visit shows that the error ended the walk, and its
    // message must come back unchanged.
    int visits = 0;
    const auto stopped = pages.for_each([&](const PageEntry&) -> Result<void> {
        ++visits;
        return fail("stop here");
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "stop here");
    EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace sitelens::output
