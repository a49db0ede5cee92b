// The store's writer queue when memory runs out: a page that could not be queued, or a batch whose
// results could not be made, never leaves a flush waiting, and the writer goes on.
#include "sitelens/storage/write_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/failing_allocations.h"

namespace sitelens::storage {
namespace {

using namespace std::chrono_literals;

QueuedPage a_page(int n, PageStoredCallback done = nullptr) {
    QueuedPage page;
    page.row.url = "https://a.test/page-" + std::to_string(n);
    page.done = std::move(done);
    page.bytes = 100;
    return page;
}

// Whether flush returns in time. A flush that never returns keeps the queue (and the thread).
bool flushes_within(const std::shared_ptr<WriteQueue>& queue, std::chrono::seconds limit) {
    auto flushed = std::make_shared<std::promise<void>>();
    auto returned = flushed->get_future();
    std::thread([queue, flushed] {
        queue->flush();
        flushed->set_value();
    }).detach();
    return returned.wait_for(limit) == std::future_status::ready;
}

TEST(WriteQueue, APageThatCouldNotBeQueuedIsNotWaitedFor) {
    std::atomic<int> committed{0};
    auto queue = std::make_shared<WriteQueue>(
        [&](std::vector<QueuedPage>& batch, std::vector<PageStored>& results) {
            committed += static_cast<int>(batch.size());
            for (auto& result : results) result.page_id = 1;
        },
        1 << 20);
    int queued = 0;
    int refused = 0;
    for (int n = 0; n < 20; ++n) {
        QueuedPage page = a_page(n);
        // The page is made; queueing it needs memory only when the queue must grow.
        test_support::fail_allocations_after(0);
        try {
            queue->push(std::move(page));
            ++queued;
        } catch (const std::bad_alloc&) {
            ++refused;
        }
        test_support::fail_allocations_after(-1);
    }
    EXPECT_GT(refused, 0);
    ASSERT_TRUE(flushes_within(queue, 30s));
    EXPECT_EQ(committed.load(), queued);
}

// Results for a batch that cannot be made: every page of it is told it was not stored, and the
// writer takes the next pages.
TEST(WriteQueue, ABatchWhoseResultsCannotBeMadeIsReportedAndCounted) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool first_taken = false;
    int batches = 0;
    auto queue = std::make_shared<WriteQueue>(
        [&](std::vector<QueuedPage>&, std::vector<PageStored>& results) {
            std::unique_lock lock(mutex);
            // The first batch waits so the next pages gather into one batch of three.
            if (batches++ == 0) {
                first_taken = true;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            }
            for (auto& result : results) result.page_id = 1;
        },
        1 << 20);
    std::mutex reports_mutex;
    std::vector<std::string> reports;
    const auto report = [&](int n) {
        return [&, n](const PageStored& stored) {
            std::lock_guard lock(reports_mutex);
            reports.push_back(std::to_string(n) + (stored.page_id ? " stored" : " " + stored.page_id.error().display()));
        };
    };
    queue->push(a_page(0, report(0)));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return first_taken; });
    }
    for (int n = 1; n <= 3; ++n) queue->push(a_page(n, report(n)));
    // The second batch's results: three of them, more than the first batch left room for.
    test_support::fail_nth_allocation_of(3 * sizeof(PageStored), 1);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(flushes_within(queue, 30s));
    const long seen = test_support::allocations_of_size_seen();
    test_support::stop_failing_allocations();
    ASSERT_GE(seen, 1);
    queue->push(a_page(4, report(4)));
    ASSERT_TRUE(flushes_within(queue, 30s));
    std::lock_guard lock(reports_mutex);
    EXPECT_EQ(reports, (std::vector<std::string>{"0 stored", "1 std::bad_alloc", "2 std::bad_alloc", "3 std::bad_alloc",
                                                  "4 stored"}));
}

}  // namespace
}  // namespace sitelens::storage
