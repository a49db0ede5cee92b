// A shared "stop now" flag that sleeping threads wake up for: sleeps and timers of a crawl are cut
// short when its runtime shuts down. Copies share one signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sitelens::runtime {

class ShutdownSignal {
public:
    using Clock = std::chrono::steady_clock;

    ShutdownSignal() : state_(std::make_shared<State>()) {}

    // Wakes every sleeper; later sleeps return at once. Cannot be undone.
    void request() const;
    bool requested() const;

    // Sleeps for `duration` or until shutdown is requested; true when the whole time passed.
    bool sleep_for(Clock::duration duration) const { return sleep_until(Clock::now() + duration); }
    bool sleep_until(Clock::time_point deadline) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool requested = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace sitelens::runtime
