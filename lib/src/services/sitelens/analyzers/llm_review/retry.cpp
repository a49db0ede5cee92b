// The real waiting and the jitter arithmetic of the retry loop.
#include "sitelens/analyzers/llm_review/retry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>

namespace sitelens::retry {
namespace {

// splitmix64: fast, non-cryptographic, one state per thread.
std::uint64_t next_random() {
    // Being per thread, the state needs no lock, and the seeding lambda runs once in each thread
    // that draws.
    thread_local std::uint64_t state = [] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    }();
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

Waiting Waiting::real() {
    return Waiting{[] { return std::chrono::steady_clock::now(); }, [](Duration wait) { std::this_thread::sleep_for(wait); },
                   thread_random_fraction};
}

// Dropping 11 of 64 bits leaves 53, which a double holds exactly. The largest result is (2^53 - 1)
// / 2^53, so 1.0 is not reached.
double thread_random_fraction() { return static_cast<double>(next_random() >> 11) * 0x1.0p-53; }

double to_seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

Duration from_seconds(double seconds) {
    // Written as a negation so that NaN also gives zero, along with negative values.
    if (!(seconds > 0)) return Duration::zero();
    const double nanoseconds = std::round(seconds * 1e9);
    // Must precede the cast, because converting a double beyond the integer's range is undefined
    // behaviour.
    if (nanoseconds >= static_cast<double>(Duration::max().count())) return Duration::max();
    return Duration(static_cast<Duration::rep>(nanoseconds));
}

// With 500 ms and a factor of 0.5, u = 0 gives 250 ms, u = 0.5 gives 500 ms, and u near 1
// approaches 750 ms.
Duration jitter(Duration duration, double factor, double u) {
    factor = std::clamp(factor, 0.0, 1.0);
    // Returning early keeps the exact nanosecond count, which the trip through double could round.
    if (factor == 0.0) return duration;
    return from_seconds(to_seconds(duration) * (1.0 - factor + 2.0 * factor * u));
}

Duration jitter(Duration duration, double factor) {
    // No random number is drawn when the clamped factor is zero, as it could not affect the
    // result.
    return jitter(duration, factor, std::clamp(factor, 0.0, 1.0) == 0.0 ? 0.0 : thread_random_fraction());
}

}  // namespace sitelens::retry
