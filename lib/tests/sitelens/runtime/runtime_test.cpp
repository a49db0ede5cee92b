// Tests of the task runtime: pools, the completion queue, exceptions turned into errors, and
// sleeps that a shutdown cuts short.
#include "sitelens/runtime/runtime.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/runtime/completion_queue.h"
#include "support/failing_allocations.h"

namespace sitelens::runtime {
namespace {

using namespace std::chrono_literals;

// A gate tasks wait at until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(ThreadPool, HandlesCarryValuesErrorsAndThrownExceptions) {
    ThreadPool pool(2);
    auto value = pool.submit([] { return 42; });
    auto nothing = pool.submit([] {});
    auto failed = pool.submit([]() -> Result<int> { return fail("no luck"); });
    auto thrown = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    auto thrown_other = pool.submit([]() -> int { throw 7; });

    EXPECT_EQ(value.get().value(), 42);
    EXPECT_TRUE(nothing.get().has_value());
    EXPECT_EQ(failed.get().error().message(), "no luck");
    const auto thrown_result = thrown.get();
    ASSERT_FALSE(thrown_result.has_value());
    EXPECT_EQ(thrown_result.error().display(), "task failed: boom");
    EXPECT_EQ(thrown_other.get().error().display(), "task failed: unknown exception");
}

TEST(ThreadPool, NeverRunsMoreTasksThanItsBound) {
    ThreadPool pool(3);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<TaskHandle<Result<void>>> handles;
    for (int i = 0; i < 30; ++i) {
        handles.push_back(pool.submit([&] {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --running;
        }));
    }
    for (auto& handle : handles) handle.get();
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 2);  // and it does run them side by side
}

TEST(ThreadPool, ShutdownRunsQueuedWorkThenRefusesMore) {
    std::atomic<int> ran{0};
    auto pool = std::make_unique<ThreadPool>(1);
    Gate gate;
    pool->submit([&] { gate.wait(); });
    for (int i = 0; i < 5; ++i) pool->submit([&] { ++ran; });
    gate.open();
    pool->shutdown();
    EXPECT_EQ(ran.load(), 5);
    auto late = pool->submit([] { return 1; });
    EXPECT_EQ(late.get().error().message(), "the runtime is shut down");
    pool.reset();  // destruction after shutdown is harmless
}

TEST(CompletionQueue, YieldsTasksInTheOrderTheyFinish) {
    ThreadPool pool(4);
    CompletionQueue<std::string> queue;
    Gate first_gate;
    Gate second_gate;
    queue.submit(pool, 1, [&] {
        first_gate.wait();
        return std::string("one");
    });
    queue.submit(pool, 2, [&] {
        second_gate.wait();
        return std::string("two");
    });
    queue.submit(pool, 3, []() -> std::string { throw std::logic_error("three broke"); });
    EXPECT_EQ(queue.outstanding(), 3u);

    auto next = queue.wait_next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->id, 3u);
    EXPECT_EQ(next->result.error().display(), "task failed: three broke");

    EXPECT_FALSE(queue.wait_next(20ms).has_value());  // both others still wait at their gates

    second_gate.open();
    next = queue.wait_next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->id, 2u);
    EXPECT_EQ(next->result.value(), "two");

    first_gate.open();
    next = queue.wait_next(5s);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->id, 1u);
    EXPECT_EQ(queue.outstanding(), 0u);
    EXPECT_FALSE(queue.wait_next().has_value());  // nothing pending: returns at once
}

TEST(CompletionQueue, RefusedTasksCompleteWithThePoolsError) {
    ThreadPool pool(1);
    pool.shutdown();
    CompletionQueue<int> queue;
    queue.submit(pool, 9, [] { return 1; });
    const auto next = queue.wait_next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->id, 9u);
    EXPECT_EQ(next->result.error().message(), "the runtime is shut down");
}

// Every allocation of a submission fails in turn (the job, its place in the pool's queue, the
// pool's first thread): a task that could not be queued is refused there and not counted, and one
// that was counted completes, with its value or the allocation failure.
TEST(CompletionQueue, ATaskThatMemoryRunsOutForIsNeverWaitedFor) {
    for (long allowed = 0;; ++allowed) {
        ASSERT_LT(allowed, 1000);
        ThreadPool pool(1);
        CompletionQueue<int> queue;
        bool thrown = false;
        test_support::fail_allocations_after(allowed);
        try {
            queue.submit(pool, 1, [] { return 7; });
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        test_support::fail_allocations_after(-1);
        if (thrown) {
            EXPECT_EQ(queue.outstanding(), 0u) << allowed;
            continue;
        }
        const auto done = queue.wait_next(10s);
        ASSERT_TRUE(done) << allowed;
        EXPECT_EQ(queue.outstanding(), 0u) << allowed;
        if (done->result) {
            EXPECT_EQ(*done->result, 7);
            break;
        }
        EXPECT_TRUE(is_allocation_failure(done->result.error())) << done->result.error().display();
    }
}

TEST(ShutdownSignal, SleepsEndEarlyWhenShutdownIsRequested) {
    const ShutdownSignal signal;
    EXPECT_TRUE(signal.sleep_for(1ms));
    std::atomic<bool> slept_fully{true};
    std::thread sleeper([&] { slept_fully = signal.sleep_for(std::chrono::hours(1)); });
    std::this_thread::sleep_for(10ms);
    signal.request();
    sleeper.join();
    EXPECT_FALSE(slept_fully.load());
    EXPECT_TRUE(signal.requested());
    EXPECT_FALSE(signal.sleep_for(std::chrono::hours(1)));  // returns at once from now on
}

TEST(Runtime, BlockingWorkRunsBesideBusyWorkers) {
    Runtime runtime({.worker_threads = 1, .max_blocking_threads = 4});
    // The only worker waits for a job on the blocking pool: no deadlock, the pools are apart.
    auto page = runtime.spawn([&runtime] {
        auto analysis = runtime.spawn_blocking([] { return std::string("analysed"); });
        return analysis.get();
    });
    const auto result = page.get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "analysed");
}

TEST(Runtime, ShutdownWakesSleepingTasksAndJoins) {
    std::atomic<bool> woke_early{false};
    {
        Runtime runtime({.worker_threads = 2});
        const ShutdownSignal signal = runtime.shutdown_signal();
        runtime.spawn([signal, &woke_early] { woke_early = !signal.sleep_for(std::chrono::hours(1)); });
        std::this_thread::sleep_for(10ms);
    }  // destruction requests shutdown and joins
    EXPECT_TRUE(woke_early.load());
}

}  // namespace
}  // namespace sitelens::runtime
