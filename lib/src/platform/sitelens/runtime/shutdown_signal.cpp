// ShutdownSignal: a flag and a condition variable behind one mutex.
#include "sitelens/runtime/shutdown_signal.h"

namespace sitelens::runtime {

void ShutdownSignal::request() const {
    {
        std::lock_guard lock(state_->mutex);
        state_->requested = true;
    }
    state_->changed.notify_all();
}

bool ShutdownSignal::requested() const {
    std::lock_guard lock(state_->mutex);
    return state_->requested;
}

bool ShutdownSignal::sleep_until(Clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return !state_->changed.wait_until(lock, deadline, [this] { return state_->requested; });
}

}  // namespace sitelens::runtime
