// What a task yields and how a callable becomes one: every task completes with a Result, and an
// exception thrown inside it becomes that Result's error instead of leaving the thread.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sitelens/types/error.h"

namespace sitelens::runtime {

namespace detail {

template <class T>
struct AsResult {
    using type = Result<T>;
};
template <class T>
struct AsResult<tl::expected<T, Error>> {
    using type = tl::expected<T, Error>;
};

}  // namespace detail

// The result type of a task whose callable returns R: R itself when it already is a Result,
// else Result<R> (Result<void> for void).
template <class F>
using TaskResult = typename detail::AsResult<std::invoke_result_t<std::decay_t<F>&>>::type;

// A handle on a task's outcome; get() blocks until it is there.
template <class T>
using TaskHandle = std::future<T>;

// The error of a task that ran out of memory, told apart so that its waiter can end its work.
inline constexpr std::string_view ALLOCATION_FAILURE = "out of memory";

inline bool is_allocation_failure(const Error& error) {
    return error.message() == ALLOCATION_FAILURE && error.causes().empty();
}

// The error a throwing task completes with.
inline Error task_failure(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return Error(std::string(ALLOCATION_FAILURE));
    } catch (const std::exception& exception) {
        return Error("task failed", {exception.what()});
    } catch (...) {
        return Error("task failed", {"unknown exception"});
    }
}

// Runs `task` and returns its outcome as a Result, catching everything it throws.
template <class F>
TaskResult<F> run_caught(F& task) noexcept {
    using R = std::invoke_result_t<F&>;
    try {
        if constexpr (std::is_void_v<R>) {
            task();
            return {};
        } else {
            return TaskResult<F>(task());
        }
    } catch (...) {
        return tl::unexpected(task_failure(std::current_exception()));
    }
}

// A unit of work a pool runs exactly once (or drops, when the pool is gone before it ran).
class Job {
public:
    virtual ~Job() = default;
    virtual void run() noexcept = 0;
    // Completes the job's handle with `error` without running it.
    virtual void cancel(const Error& error) noexcept = 0;
};

template <class F>
class PromisedJob final : public Job {
public:
    using Value = TaskResult<F>;

    explicit PromisedJob(F task) : task_(std::move(task)) {}
    std::future<Value> handle() { return promise_.get_future(); }

    void run() noexcept override { promise_.set_value(run_caught(task_)); }
    void cancel(const Error& error) noexcept override { promise_.set_value(tl::unexpected(error)); }

private:
    F task_;
    std::promise<Value> promise_;
};

}  // namespace sitelens::runtime
