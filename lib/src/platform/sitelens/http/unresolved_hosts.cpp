// UnresolvedHosts: one map of names under one mutex; waiters sleep on one condition variable.
#include "sitelens/http/unresolved_hosts.h"

#include <utility>

#include "sitelens/utils/ascii.h"

namespace sitelens::http {

// Looks the name up again after every wake, because one condition variable serves all names and a
// wake may concern another one. A caller admitted with true owes a resolved, unresolvable or
// abandoned call; until then, others asking for that name wait.
UnresolvedHosts::Admission UnresolvedHosts::admit(const std::string& host, Clock::time_point deadline) {
    const std::string name = ascii::to_lower(host);
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto found = hosts_.find(name);
        if (found == hosts_.end()) {
            // Inserted under the same lock as the lookup, so of several simultaneous callers just
            // one becomes the resolver.
            hosts_.emplace(name, Entry{});
            ++lookups_;
            return Admission{std::nullopt, true};
        }
        if (found->second.state == State::Unresolvable) return Admission{found->second.failure, false};
        if (found->second.state == State::Resolved) return Admission{};
        // Another request is resolving the name: its answer is ours.
        if (deadline == Clock::time_point::max()) {
            settled_.wait(lock);
            continue;
        }
        if (settled_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The wait released the mutex, so the entry may have been erased meanwhile and `found`
            // can't be reused. A failure that arrived right at the deadline still counts;
            // otherwise the caller goes on without owing a report.
            const auto now = hosts_.find(name);
            if (now != hosts_.end() && now->second.state == State::Unresolvable) return Admission{now->second.failure, false};
            return Admission{};
        }
    }
}

// Without an entry the name is forgotten, so the first waiter to wake finds nothing in admit and
// becomes the new resolver. Waiters for different names share settled_, so all must be woken.
void UnresolvedHosts::settle(const std::string& host, std::optional<Entry> entry) {
    const std::string name = ascii::to_lower(host);
    {
        std::lock_guard lock(mutex_);
        if (entry) hosts_[name] = std::move(*entry);
        else hosts_.erase(name);
    }
    settled_.notify_all();
}

void UnresolvedHosts::resolved(const std::string& host) { settle(host, Entry{State::Resolved, std::nullopt}); }

void UnresolvedHosts::unresolvable(const std::string& host, Error failure) {
    settle(host, Entry{State::Unresolvable, std::move(failure)});
}

void UnresolvedHosts::abandoned(const std::string& host) { settle(host, std::nullopt); }

std::optional<Error> UnresolvedHosts::known_failure(const std::string& host) const {
    const std::string name = ascii::to_lower(host);
    std::lock_guard lock(mutex_);
    const auto found = hosts_.find(name);
    if (found == hosts_.end() || found->second.state != State::Unresolvable) return std::nullopt;
    return found->second.failure;
}

std::size_t UnresolvedHosts::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

ResolutionReport& ResolutionReport::operator=(ResolutionReport&& other) noexcept {
    if (this == &other) return *this;
    // A report still owed for the old name is given up first; otherwise its waiters would stay on
    // an entry nobody settles.
    if (hosts_ != nullptr) hosts_->abandoned(host_);
    hosts_ = std::exchange(other.hosts_, nullptr);
    host_ = std::move(other.host_);
    return *this;
}

ResolutionReport::~ResolutionReport() {
    if (hosts_ != nullptr) hosts_->abandoned(host_);
}

void ResolutionReport::resolved() {
    // Clearing the pointer makes the report count once: a later call or the destructor then does
    // nothing.
    if (hosts_ != nullptr) std::exchange(hosts_, nullptr)->resolved(host_);
}

void ResolutionReport::unresolvable(const Error& failure) {
    if (hosts_ != nullptr) std::exchange(hosts_, nullptr)->unresolvable(host_, failure);
}

}  // namespace sitelens::http
