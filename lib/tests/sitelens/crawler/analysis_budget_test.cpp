// The crawl-wide bound on the text of big pages under analysis: pages that fit run side by side, a
// page that does not fit waits for room, a page larger than the whole budget runs alone among the
// big ones, no big page is overtaken by one that asked later, and ordinary pages never wait.
#include "sitelens/crawler/analysis_budget.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace sitelens::crawler {
namespace {

using namespace std::chrono_literals;

TEST(AnalysisBudget, PagesThatFitRunSideBySide) {
    AnalysisBudget budget(100, 10);
    const auto first = budget.acquire(40);
    const auto second = budget.acquire(60);
    EXPECT_EQ(budget.used(), 100u);
}

TEST(AnalysisBudget, APageThatDoesNotFitWaitsForRoom) {
    AnalysisBudget budget(100, 10);
    std::optional<AnalysisBudget::Ticket> first(budget.acquire(70));
    std::atomic<bool> admitted{false};
    auto waiting = std::async(std::launch::async, [&] {
        const auto ticket = budget.acquire(50);
        admitted = true;
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(admitted);
    first.reset();
    waiting.get();
    EXPECT_TRUE(admitted);
    EXPECT_EQ(budget.used(), 0u);
}

TEST(AnalysisBudget, APageLargerThanTheBudgetRunsAlone) {
    AnalysisBudget budget(100, 10);
    std::optional<AnalysisBudget::Ticket> huge(budget.acquire(500));
    EXPECT_EQ(budget.used(), 500u);
    auto next = std::async(std::launch::async, [&] { const auto other = budget.acquire(10); });
    EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
    huge.reset();
    next.get();
    EXPECT_EQ(budget.used(), 0u);
}

TEST(AnalysisBudget, ALaterSmallerBigPageDoesNotOvertakeAWaitingOne) {
    AnalysisBudget budget(100, 10);
    std::optional<AnalysisBudget::Ticket> first(budget.acquire(60));
    std::promise<void> finish_big;
    auto big = std::async(std::launch::async, [&, done = finish_big.get_future()] {
        const auto ticket = budget.acquire(80);
        done.wait();
    });
    while (budget.waiting() == 0) std::this_thread::sleep_for(1ms);
    std::atomic<bool> small_admitted{false};
    auto small = std::async(std::launch::async, [&] {
        const auto ticket = budget.acquire(10);
        small_admitted = true;
    });
    // 10 would fit beside 60, but the big page asked first.
    EXPECT_EQ(small.wait_for(100ms), std::future_status::timeout);
    EXPECT_FALSE(small_admitted);
    first.reset();  // the big page goes in, then the small one fits beside it
    small.get();
    EXPECT_TRUE(small_admitted);
    EXPECT_EQ(budget.used(), 80u);
    finish_big.set_value();
    big.get();
    EXPECT_EQ(budget.used(), 0u);
}

TEST(AnalysisBudget, OrdinaryPagesNeverWaitNorHoldRoom) {
    AnalysisBudget budget(100, 10);
    std::optional<AnalysisBudget::Ticket> huge(budget.acquire(500));
    std::promise<void> finish_big;
    auto big = std::async(std::launch::async, [&, done = finish_big.get_future()] {
        const auto ticket = budget.acquire(50);
        done.wait();
    });
    while (budget.waiting() == 0) std::this_thread::sleep_for(1ms);
    // Beside a page over the budget and a big page in line, ordinary pages still go at once.
    const auto first = budget.acquire(9);
    const auto second = budget.acquire(1);
    EXPECT_EQ(budget.used(), 500u);
    huge.reset();
    while (budget.waiting() != 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(budget.used(), 50u);
    finish_big.set_value();
    big.get();
    EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
}  // namespace sitelens::crawler
