// A main queue for tests: tasks wait until the test thread, acting as the main thread, runs them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "services/main_queue.h"

namespace quillmark::app::testing {

class ManualMainQueue final : public MainQueue {
public:
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_all();
    }

    // Runs the tasks queued so far (and those they queue); returns how many ran.
    int runPending() {
        int ran = 0;
        while (auto task = take()) {
            (*task)();
            ++ran;
        }
        return ran;
    }

    // Runs tasks as they arrive until `done` holds or the time is up; returns `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (auto task = take()) {
                (*task)();
                continue;
            }
            std::unique_lock lock(mutex_);
            if (posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) continue;
            return done();
        }
        return true;
    }

private:
    std::optional<std::function<void()>> take() {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return std::nullopt;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace quillmark::app::testing
