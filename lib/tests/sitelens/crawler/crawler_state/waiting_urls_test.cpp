// The stack of waiting URLs: each URL once, in stacked order from either end, never a URL too long
// to request, never more than its bounds of count and text (told once), and URLs taken off it move into a set whole.
#include "sitelens/crawler/crawler_state/waiting_urls.h"

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "support/failing_allocations.h"

namespace sitelens::crawler::crawler_state {
namespace {

using Pushed = WaitingUrls::Pushed;

std::vector<std::string> contents(const WaitingUrls& waiting) { return {waiting.begin(), waiting.end()}; }

TEST(WaitingUrls, StacksEachUrlOnceWithinItsBounds) {
    const std::string base = "https://a.test/";
    const std::string longest = base + std::string(MAX_URL_BYTES - base.size(), 'a');
    WaitingUrls waiting(3);
    const struct {
        std::string url;
        Pushed expected;
    } pushes[] = {
        {base + "1", Pushed::stacked},
        {base + "1", Pushed::waiting_already},
        {longest + "b", Pushed::too_long},
        {longest, Pushed::stacked},
        {base + "2", Pushed::stacked},
        {base + "3", Pushed::full},
        {base + "2", Pushed::waiting_already},  // still known as waiting while full
        {base + "4", Pushed::full},
    };
    for (const auto& push : pushes) EXPECT_EQ(waiting.push_back(push.url), push.expected) << push.url.size();

    EXPECT_EQ(contents(waiting), (std::vector<std::string>{base + "1", longest, base + "2"}));
    EXPECT_TRUE(waiting.take_full_notice());
    EXPECT_FALSE(waiting.take_full_notice());
    EXPECT_FALSE(waiting.contains(base + "3"));

    // Left out while full, not remembered: once there is room it is stacked.
    EXPECT_EQ(waiting.take_front().value(), base + "1");
    EXPECT_EQ(waiting.push_back(base + "3"), Pushed::stacked);
    EXPECT_EQ(waiting.push_back(base + "4"), Pushed::full);
    EXPECT_FALSE(waiting.take_full_notice());
}

// Long URLs fill the stack by their text long before its count: 5 million URLs of 8 KB would
// hold 40 GB.
TEST(WaitingUrls, TheirTextIsBoundedToo) {
    const std::string base = "https://a.test/";
    const std::string long_url = base + std::string(4000, 'a');
    WaitingUrls waiting(100, 10'000);
    EXPECT_EQ(waiting.push_back(long_url + "1"), Pushed::stacked);
    EXPECT_EQ(waiting.push_back(long_url + "2"), Pushed::stacked);
    EXPECT_EQ(waiting.push_back(long_url + "3"), Pushed::full);
    EXPECT_EQ(waiting.push_back(base + "short"), Pushed::stacked);  // what still fits is stacked
    EXPECT_TRUE(waiting.take_full_notice());
    EXPECT_EQ(waiting.full_at(), 2u);

    // Text taken off the stack makes room again.
    EXPECT_EQ(waiting.take_front().value(), long_url + "1");
    EXPECT_EQ(waiting.push_back(long_url + "3"), Pushed::stacked);
    waiting.clear();
    for (int n = 0; n < 2; ++n) EXPECT_EQ(waiting.push_back(long_url + std::to_string(n)), Pushed::stacked);
}

TEST(WaitingUrls, TakenUrlsLeaveFromEitherEndAndMoveIntoASet) {
    WaitingUrls waiting;
    for (const char* url : {"https://a.test/1", "https://a.test/2", "https://a.test/3"}) {
        ASSERT_EQ(waiting.push_back(url), Pushed::stacked);
    }
    EXPECT_EQ(waiting.front(), "https://a.test/1");
    EXPECT_EQ(waiting.back(), "https://a.test/3");

    std::unordered_set<std::string> visited;
    visited.insert(waiting.take_back());
    visited.insert(waiting.take_front());
    EXPECT_EQ(visited, (std::unordered_set<std::string>{"https://a.test/1", "https://a.test/3"}));
    EXPECT_EQ(contents(waiting), std::vector<std::string>{"https://a.test/2"});
    EXPECT_FALSE(waiting.contains("https://a.test/1"));
    // A URL taken off may wait again.
    EXPECT_EQ(waiting.push_back("https://a.test/1"), Pushed::stacked);

    waiting.clear();
    EXPECT_TRUE(waiting.empty());
    EXPECT_FALSE(waiting.contains("https://a.test/2"));
    EXPECT_EQ(waiting.push_back("https://a.test/2"), Pushed::stacked);
    EXPECT_EQ(waiting.size(), 1u);
}

// Memory that runs out while a URL is stacked leaves it neither waiting nor half-stacked: a URL the
// set kept without a place in the order would count as waiting and never be crawled.
TEST(WaitingUrls, MemoryRunningOutMidPushLeavesTheUrlOut) {
    WaitingUrls waiting;
    waiting.reserve(1000);
    std::size_t failed = 0;
    for (int n = 0; n < 600; ++n) {
        std::string url = "https://a.test/a-path-long-enough-for-the-heap/" + std::to_string(n);
        const std::string copy = url;
        const std::size_t before = waiting.size();
        // The set's entry is made; the order's next block, when one is needed, is not.
        test_support::fail_allocations_after(1);
        bool thrown = false;
        try {
            waiting.push_back(std::move(url));
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        test_support::fail_allocations_after(-1);
        if (!thrown) continue;
        ++failed;
        EXPECT_EQ(waiting.size(), before);
        EXPECT_FALSE(waiting.contains(copy)) << copy;
        EXPECT_EQ(waiting.push_back(copy), Pushed::stacked) << copy;
    }
    EXPECT_GT(failed, 0u);
    EXPECT_EQ(waiting.size(), 600u);
    std::vector<std::string> expected;
    for (int n = 0; n < 600; ++n) expected.push_back("https://a.test/a-path-long-enough-for-the-heap/" + std::to_string(n));
    EXPECT_EQ(contents(waiting), expected);
}

}  // namespace
}  // namespace sitelens::crawler::crawler_state
