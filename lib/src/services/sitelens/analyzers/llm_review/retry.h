// Repeats one fallible operation until it succeeds, fails permanently or the time budget is spent,
// waiting an exponentially growing, capped and jittered delay between attempts. The clock, the
// sleep and the random draw are injectable, so tests run the whole schedule without waiting.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include <tl/expected.hpp>

namespace sitelens::retry {

using Duration = std::chrono::nanoseconds;

struct RetryPolicy {
    Duration initial_delay;
    double multiplier;
    Duration max_delay;
    // Relative spread of the random factor, clamped into [0, 1].
    double jitter;
    // Total budget, counted from the start of the first attempt.
    Duration max_elapsed;
};

// The policy of every provider review.
inline constexpr RetryPolicy PROVIDER_POLICY{std::chrono::milliseconds(500), 1.5, std::chrono::seconds(60), 0.5,
                                             std::chrono::seconds(300)};

template <class E>
struct AttemptError {
    enum class Kind { Transient, Permanent };
    Kind kind;
    E error;

    static AttemptError transient(E error) { return {Kind::Transient, std::move(error)}; }
    static AttemptError permanent(E error) { return {Kind::Permanent, std::move(error)}; }
    bool is_transient() const { return kind == Kind::Transient; }
};

// Where the waiting happens: the real monotonic clock, a blocking sleep and a per-thread fast
// generator, unless a test supplies its own.
struct Waiting {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(Duration)> sleep;
    // A uniform fraction in [0, 1).
    std::function<double()> random_fraction;

    static Waiting real();
};

// A uniform fraction in [0, 1) with 53 bits of resolution from this thread's generator, which is
// seeded at random on first use.
double thread_random_fraction();

// `duration` times (1 - factor + 2 x factor x u), the factor clamped into [0, 1]; unchanged for 0.
Duration jitter(Duration duration, double factor, double u);
Duration jitter(Duration duration, double factor);

// Seconds as a double, and back (rounded to the nearest nanosecond, never negative).
double to_seconds(Duration duration);
Duration from_seconds(double seconds);

// Runs `operation` (returning tl::expected<T, AttemptError<E>>) until it succeeds or fails
// permanently, or until the next wait would carry the time since the start past the budget; then
// the last error is returned unchanged. Nothing is logged here.
template <class Operation>
auto retry(const RetryPolicy& policy, Operation&& operation, const Waiting& waiting = Waiting::real())
    -> decltype(operation()) {
    const auto start = waiting.now();
    Duration nominal = policy.initial_delay;
    for (;;) {
        auto outcome = operation();
        if (outcome || !outcome.error().is_transient()) return outcome;
        const Duration wait = jitter(nominal, policy.jitter, policy.jitter > 0 ? waiting.random_fraction() : 0.0);
        if (waiting.now() - start + wait > policy.max_elapsed) return outcome;
        waiting.sleep(wait);
        nominal = std::min(from_seconds(to_seconds(nominal) * policy.multiplier), policy.max_delay);
    }
}

}  // namespace sitelens::retry
