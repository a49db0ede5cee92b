// "Wait for whichever task finishes first": tasks submitted under an id run on a pool, and their
// outcomes queue up in the order they finish. The queue's state is shared with the running tasks,
// so a task that outlives the queue object completes harmlessly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "sitelens/runtime/thread_pool.h"

namespace sitelens::runtime {

template <class T>
class CompletionQueue {
public:
    struct Completion {
        std::uint64_t id = 0;
        Result<T> result;
    };

    // Runs `task` (returning T or Result<T>) on `pool`; its outcome is queued under `id`. A task
    // the pool refuses (shut down) completes at once with the pool's error.
    // A task whose job cannot be made for want of memory throws here and is not counted; a task
    // counted always completes (the pool runs or cancels it, and completing needs no memory).
    template <class F>
    void submit(ThreadPool& pool, std::uint64_t id, F task) {
        auto job = std::make_unique<QueuedJob<F>>(state_, id, std::move(task));
        {
            std::lock_guard lock(state_->mutex);
            ++state_->pending;
        }
        pool.post(std::move(job));
    }

    // The next finished task, in finishing order. None when no task is pending or queued, or when
    // `timeout` passes first (the task then stays pending).
    std::optional<Completion> wait_next(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        std::unique_lock lock(state_->mutex);
        const auto ready = [this] { return !state_->done.empty() || state_->pending == 0; };
        if (timeout) {
            if (!state_->changed.wait_for(lock, *timeout, ready)) return std::nullopt;
        } else {
            state_->changed.wait(lock, ready);
        }
        if (state_->done.empty()) return std::nullopt;
        Completion next{state_->done.front().id, std::move(state_->done.front().result)};
        state_->done.pop_front();
        return next;
    }

    // Tasks submitted whose outcome has not been taken yet (running, waiting or finished).
    std::size_t outstanding() const {
        std::lock_guard lock(state_->mutex);
        return state_->pending + state_->done.size();
    }

    // Waits for every outstanding task and drops the outcomes.
    void drain() {
        while (wait_next()) {
        }
    }

private:
    // A completion's place, made with its job: finishing moves it into `done` without allocating.
    using Slot = std::list<Completion>;

    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        Slot done;
        std::size_t pending = 0;

        void finish(Slot& slot, Result<T> result) noexcept {
            slot.front().result = std::move(result);
            {
                std::lock_guard lock(mutex);
                done.splice(done.end(), slot);
                --pending;
            }
            changed.notify_all();
        }
    };

    template <class F>
    class QueuedJob final : public Job {
    public:
        QueuedJob(std::shared_ptr<State> state, std::uint64_t id, F task)
            : state_(std::move(state)), task_(std::move(task)) {
            slot_.push_back(Completion{id, tl::unexpected(Error())});
        }
        void run() noexcept override { state_->finish(slot_, Result<T>(run_caught(task_))); }
        void cancel(const Error& error) noexcept override { state_->finish(slot_, tl::unexpected(error)); }

    private:
        std::shared_ptr<State> state_;
        F task_;
        Slot slot_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace sitelens::runtime
