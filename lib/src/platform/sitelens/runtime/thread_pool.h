// A pool of at most N threads running submitted tasks in submission order. Threads start as work
// arrives, up to the bound, and stay until the pool shuts down; so a pool of N never runs more than
// N tasks at once. Shutting down (also by destruction) refuses new work, lets every queued task
// run, and joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sitelens/runtime/task.h"

namespace sitelens::runtime {

class ThreadPool {
public:
    // A bound of 0 is taken as 1.
    explicit ThreadPool(std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues `task`; the handle yields its Result (the task's error, or "task failed" with the text
    // of what it threw). After shutdown the handle holds the error "the runtime is shut down".
    template <class F>
    TaskHandle<TaskResult<F>> submit(F task) {
        auto job = std::make_unique<PromisedJob<F>>(std::move(task));
        auto handle = job->handle();
        post(std::move(job));
        return handle;
    }

    // Queues a job whose outcome the caller collects by other means (see CompletionQueue). The job
    // is run or cancelled, never dropped: memory running out cancels it with ALLOCATION_FAILURE.
    void post(std::unique_ptr<Job> job);

    // Stops taking work, runs what is queued, joins. Idempotent; must not be called from one of
    // the pool's own threads.
    void shutdown();

    std::size_t max_threads() const { return max_threads_; }
    // Tasks running or waiting right now.
    std::size_t busy() const;

private:
    void work();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace sitelens::runtime
