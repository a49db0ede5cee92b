// One count of a crawl's in-flight work. The loop ends only when the stack is empty and nothing
// holds a count, so whatever outlives its page task (a stored row waiting for link checks, an
// external HEAD check) holds one too.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace sitelens::crawler::crawler_state {

// One count of `in_flight`, taken when a URL is dispatched and released however its task ends:
// by the task when its pipeline returns, or with the task itself when it fails, throws or never
// runs, so the loop's end test and final wait always finish.
class InFlightSlot {
public:
    explicit InFlightSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
        count_->fetch_add(1);
    }
    InFlightSlot(InFlightSlot&& other) noexcept : count_(std::move(other.count_)) {}
    InFlightSlot& operator=(InFlightSlot&&) = delete;
    InFlightSlot(const InFlightSlot&) = delete;
    InFlightSlot& operator=(const InFlightSlot&) = delete;
    ~InFlightSlot() { release(); }

    void release() {
        if (count_) count_->fetch_sub(1);
        count_.reset();
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

}  // namespace sitelens::crawler::crawler_state
