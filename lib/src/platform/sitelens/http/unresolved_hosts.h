// Host names found not to resolve, remembered for the life of one crawl, so that each name is
// asked of the resolver once however many links and clients lead to it. Clients that share one
// (ClientOptions::unresolved_hosts) answer a request to such a name with the very error its first
// request got; a request to a name whose first request is still resolving waits for that answer
// instead of asking the resolver again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sitelens/types/error.h"

namespace sitelens::http {

class UnresolvedHosts {
public:
    using Clock = std::chrono::steady_clock;

    // What a request to a host name does next.
    struct Admission {
        // The failure the name is known to give: fail with it, asking nothing.
        std::optional<Error> known_failure;
        // This request asks the resolver first: it must report the answer (resolved, unresolvable
        // or abandoned) once it knows it.
        bool asks = false;
    };

    // `host` as the URL holds it. Waits while another request is resolving the name, at most until
    // `deadline`; a request that stops waiting goes ahead without reporting.
    Admission admit(const std::string& host, Clock::time_point deadline);

    // Reports of the request that asks. `abandoned`: it ended before the resolver answered (a
    // time-out), so the next request asks again.
    void resolved(const std::string& host);
    void unresolvable(const std::string& host, Error failure);
    void abandoned(const std::string& host);

    // The failure `host` is known to give, without waiting or asking; none while the name is
    // unknown, being resolved, or resolved.
    std::optional<Error> known_failure(const std::string& host) const;

    // Names handed to the resolver so far (first requests), for tests and diagnostics.
    std::size_t lookups() const;

private:
    enum class State { Resolving, Resolved, Unresolvable };
    struct Entry {
        State state = State::Resolving;
        std::optional<Error> failure;
    };

    void settle(const std::string& host, std::optional<Entry> entry);

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::map<std::string, Entry> hosts_;
    std::size_t lookups_ = 0;
};

// The report of one asking request, made once: whatever the request does not report as resolved or
// unresolvable counts as abandoned when it ends.
class ResolutionReport {
public:
    ResolutionReport() = default;
    ResolutionReport(UnresolvedHosts* hosts, std::string host) : hosts_(hosts), host_(std::move(host)) {}
    ResolutionReport(ResolutionReport&& other) noexcept { *this = std::move(other); }
    ResolutionReport& operator=(ResolutionReport&& other) noexcept;
    ResolutionReport(const ResolutionReport&) = delete;
    ResolutionReport& operator=(const ResolutionReport&) = delete;
    ~ResolutionReport();

    // Whether this request still owes its report.
    bool pending() const { return hosts_ != nullptr; }
    void resolved();
    void unresolvable(const Error& failure);

private:
    UnresolvedHosts* hosts_ = nullptr;
    std::string host_;
};

}  // namespace sitelens::http
