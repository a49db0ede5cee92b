// A crawl-wide bound on the page text under analysis at once. Parsing and analysing a page costs
// several times its text, so twenty pages of 10 MiB analysed side by side would take gigabytes;
// with the budget, pages wait for room instead. A page larger than the whole budget still runs,
// alone. Pages are admitted in the order they asked: otherwise a stream of small pages would keep
// a big one out until the crawl ran dry, and it would then be analysed alone at the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace sitelens::crawler {

class AnalysisBudget {
public:
    explicit AnalysisBudget(std::size_t bytes) : capacity_(bytes) {}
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

    // Waits for the pages that asked earlier, then until `bytes` fit beside the text already
    // admitted, or nothing else is admitted.
    Ticket acquire(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        const std::uint64_t turn = next_turn_++;
        room_.wait(lock, [&] { return turn == serving_ && (used_ == 0 || used_ + bytes <= capacity_); });
        ++serving_;
        used_ += bytes;
        lock.unlock();
        room_.notify_all();  // the next in line may fit as well
        return Ticket(*this, bytes);
    }

    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }

    // Pages in line for room.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(next_turn_ - serving_);
    }

private:
    void release(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            used_ -= bytes;
        }
        room_.notify_all();
    }

    const std::size_t capacity_;
    std::size_t used_ = 0;
    std::uint64_t next_turn_ = 0;  // handed to the next page that asks
    std::uint64_t serving_ = 0;    // the turn admitted next
    mutable std::mutex mutex_;
    std::condition_variable room_;
};

}  // namespace sitelens::crawler
