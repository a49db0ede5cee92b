// A bound on requests going out at once, shared by the requests that carry the same gate (the link
// checks of one crawl). A request takes its place only when it is about to transfer: one waiting
// for another's answer (a shared HEAD answer, a name being resolved) holds none, so the waiting
// never starves the requests that would end the wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace sitelens::http {

class RequestGate {
public:
    // 0 places is taken as 1.
    explicit RequestGate(std::size_t places) : free_(places == 0 ? 1 : places) {}

    // One place, held while the object lives.
    class Place {
    public:
        explicit Place(RequestGate* gate) : gate_(gate) {}
        Place(Place&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() {
            if (gate_ != nullptr) gate_->leave();
        }

    private:
        RequestGate* gate_;
    };

    // Waits for a free place.
    Place enter() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return free_ > 0; });
        --free_;
        return Place(this);
    }

private:
    void leave() {
        {
            std::lock_guard lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
};

}  // namespace sitelens::http
