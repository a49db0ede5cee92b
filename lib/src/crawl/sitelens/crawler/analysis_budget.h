// A crawl-wide bound on the text of big pages under analysis at once. Parsing and analysing a page
// costs tens of times its text, so twenty pages of 10 MiB analysed side by side would take
// gigabytes; with the budget, big pages wait for room instead. A page larger than the whole budget
// still runs, alone among the big ones. Ordinary pages never wait and hold no room: their number
// is bounded by the analysis threads, and making them queue behind a waiting big page stalled the
// whole crawl. Big pages are admitted in the order they asked.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace sitelens::crawler {

class AnalysisBudget {
public:
    // Pages of `big_page` bytes or more share `bytes` of room.
    AnalysisBudget(std::size_t bytes, std::size_t big_page) : capacity_(bytes), big_page_(big_page) {}
    AnalysisBudget(const AnalysisBudget&) = delete;
    AnalysisBudget& operator=(const AnalysisBudget&) = delete;

    // Room for `bytes` of text, held until the ticket goes away.
    class Ticket {
    public:
        Ticket(AnalysisBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
        Ticket(Ticket&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() {
            if (budget_ != nullptr) budget_->release(bytes_);
        }

    private:
        AnalysisBudget* budget_;
        std::size_t bytes_;
    };

    // An ordinary page goes at once. A big page waits for the big pages that asked earlier, then
    // until it fits beside the big pages admitted, or none is admitted.
    Ticket acquire(std::size_t bytes) {
        if (bytes < big_page_) return Ticket(*this, 0);
        std::unique_lock lock(mutex_);
        const std::uint64_t turn = next_turn_++;
        room_.wait(lock, [&] { return turn == serving_ && (used_ == 0 || used_ + bytes <= capacity_); });
        ++serving_;
        used_ += bytes;
        lock.unlock();
        room_.notify_all();  // the next in line may fit as well
        return Ticket(*this, bytes);
    }

    // Text of the big pages admitted.
    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }

    // Big pages in line for room.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(next_turn_ - serving_);
    }

private:
    void release(std::size_t bytes) {
        if (bytes == 0) return;
        {
            std::lock_guard lock(mutex_);
            used_ -= bytes;
        }
        room_.notify_all();
    }

    const std::size_t capacity_;
    const std::size_t big_page_;
    std::size_t used_ = 0;
    std::uint64_t next_turn_ = 0;  // handed to the next big page that asks
    std::uint64_t serving_ = 0;    // the turn admitted next
    mutable std::mutex mutex_;
    std::condition_variable room_;
};

}  // namespace sitelens::crawler
