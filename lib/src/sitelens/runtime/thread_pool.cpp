// ThreadPool: one mutex-guarded queue, threads started lazily up to the bound.
#include "sitelens/runtime/thread_pool.h"

#include <algorithm>

namespace sitelens::runtime {

namespace {

const Error& shut_down_error() {
    static const Error error("the runtime is shut down");
    return error;
}

}  // namespace

ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::unique_ptr<Job> job) {
    {
        std::unique_lock lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            // Start a thread only when no idle one can take the job.
            if (idle_ < queue_.size() && threads_.size() < max_threads_) {
                try {
                    threads_.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    // Out of threads: the job waits for one of the running ones (or for
                    // shutdown, which runs it on the calling thread when there are none).
                }
            }
            lock.unlock();
            ready_.notify_one();
            return;
        }
    }
    job->cancel(shut_down_error());
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing left to run
        std::unique_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        job->run();
        job.reset();
        lock.lock();
        --running_;
    }
}

void ThreadPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& thread : threads) thread.join();
    // Jobs that never found a thread (none could be started) still complete.
    std::deque<std::unique_ptr<Job>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(queue_);
    }
    for (auto& job : left) job->run();
}

std::size_t ThreadPool::busy() const {
    std::lock_guard lock(mutex_);
    return running_ + queue_.size();
}

}  // namespace sitelens::runtime
