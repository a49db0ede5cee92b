// One crawl's runtime: a worker pool for page tasks, a larger pool for blocking work (parsing,
// analysis, hashing), and the shutdown signal their sleeps and timers listen to. Everything is
// joined when the runtime shuts down or is destroyed.
#pragma once

#include <cstddef>
#include <thread>

#include "sitelens/runtime/shutdown_signal.h"
#include "sitelens/runtime/thread_pool.h"

namespace sitelens::runtime {

struct RuntimeOptions {
    // Page-task workers; 0 means one per available processor core.
    std::size_t worker_threads = 0;
    // Bound of the blocking pool, which starts threads only as blocking work arrives.
    std::size_t max_blocking_threads = 512;
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    ThreadPool& workers() { return workers_; }
    ThreadPool& blocking() { return blocking_; }
    const ShutdownSignal& shutdown_signal() const { return signal_; }

    // A task on the worker pool.
    template <class F>
    TaskHandle<TaskResult<F>> spawn(F task) {
        return workers_.submit(std::move(task));
    }

    // Blocking work on the blocking pool, so that it never occupies a page worker.
    template <class F>
    TaskHandle<TaskResult<F>> spawn_blocking(F task) {
        return blocking_.submit(std::move(task));
    }

    // Wakes every sleeper, lets queued tasks run, joins both pools. Idempotent.
    void shutdown();

private:
    ShutdownSignal signal_;
    ThreadPool workers_;
    ThreadPool blocking_;
};

// Threads the machine offers (at least 1).
std::size_t available_parallelism();

}  // namespace sitelens::runtime
