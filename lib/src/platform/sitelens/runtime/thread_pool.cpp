// ThreadPool: one mutex-guarded queue, threads started lazily up to the bound.
#include "sitelens/runtime/thread_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace sitelens::runtime {

namespace {

const Error& shut_down_error() {
    static const Error error("the runtime is shut down");
    return error;
}

// Needs no memory of its own to be made.
Error allocation_failure() { return Error(std::string(ALLOCATION_FAILURE)); }

}  // namespace

ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        job->cancel(shut_down_error());
        return;
    }
    // Memory running out cancels the job rather than dropping it: whoever waits for it is told.
    try {
        queue_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        lock.unlock();
        job->cancel(allocation_failure());
        return;
    }
    // Start a thread only when no idle one can take the job.
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::bad_alloc&) {
            if (threads_.empty()) {
                std::unique_ptr<Job> orphan = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                orphan->cancel(allocation_failure());
                return;
            }
        } catch (const std::system_error& error) {
            // Out of threads: with none running, nobody would ever take the job.
            if (threads_.empty()) {
                std::unique_ptr<Job> orphan = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                orphan->cancel(Error("could not start a thread", {error.what()}));
                return;
            }
        }
    }
    lock.unlock();
    ready_.notify_one();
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
}

std::size_t ThreadPool::busy() const {
    std::lock_guard lock(mutex_);
    return running_ + queue_.size();
}

}  // namespace sitelens::runtime
