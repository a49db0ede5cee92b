// The retry loop's schedule, run on an injected clock and sleep: attempts, waits, the budget and
// the jitter's range.
#include "sitelens/analyzers/llm_review/retry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::retry {
namespace {

using namespace std::chrono_literals;
using Outcome = tl::expected<int, AttemptError<std::string>>;

// Drives the retry loop without real waiting: the loop reads the time, sleeps and draws its random
// fraction through the three callbacks built here. A sleep is recorded and then added to the fake
// time, so the budget is used up just as it would be by real waits. Each test makes its own
// recorder, runs scripted attempts and then compares the recorded sleeps. The callbacks point back
// at the recorder, so it must stay in place while the loop runs.
struct Recorder {
    std::chrono::steady_clock::time_point now{};
    std::vector<Duration> sleeps;
    int clock_reads = 0;
    // The midpoint of the jitter range, which leaves a wait at its nominal length.
    double fraction = 0.5;

    Waiting waiting() {
        return {[this] {
                    ++clock_reads;
                    return now;
                },
                [this](Duration wait) {
                    sleeps.push_back(wait);
                    // Without this step an attempt that keeps failing would never reach the budget
                    // and the loop would not end.
                    now += wait;
                },
                [this] { return fraction; }};
    }
};

// Copies the provider policy and changes the jitter alone, so waits can be compared exactly while
// the other limits stay real.
RetryPolicy no_jitter() {
    RetryPolicy policy = PROVIDER_POLICY;
    policy.jitter = 0;
    return policy;
}

TEST(Retry, SuccessAtOnceNeitherSleepsNorReadsTheClockAgain) {
    Recorder recorder;
    const auto outcome = retry(PROVIDER_POLICY, [] { return Outcome(7); }, recorder.waiting());
    EXPECT_EQ(outcome.value(), 7);
    EXPECT_TRUE(recorder.sleeps.empty());
    // The single read is the start time; success returns before elapsed time matters.
    EXPECT_EQ(recorder.clock_reads, 1);
}

TEST(Retry, PermanentErrorOnTheThirdAttemptAfterExactlyTwoWaits) {
    Recorder recorder;
    int attempts = 0;
    const auto outcome = retry(
        no_jitter(),
        [&]() -> Outcome {
            ++attempts;
            if (attempts < 3) return tl::unexpected(AttemptError<std::string>::transient("busy"));
            return tl::unexpected(AttemptError<std::string>::permanent("bad request"));
        },
        recorder.waiting());
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().is_transient());
    EXPECT_EQ(outcome.error().error, "bad request");
    // The second wait is 1.5 times the first, and the permanent error ends the loop without a
    // third.
    EXPECT_EQ(recorder.sleeps, (std::vector<Duration>{500ms, 750ms}));
}

// The first twelve waits add up to about 128.7 s. The next would be 64.9 s and is cut to 60 s, as
// is the one after, which makes about 248.7 s. Another 60 s would pass the 300 s budget, so the
// loop stops after 14 waits and 15 attempts.
TEST(Retry, WithoutJitterTheWaitsGrowByHalfAndStopAtTheCapUntilTheBudgetEnds) {
    Recorder recorder;
    int attempts = 0;
    const auto outcome = retry(
        no_jitter(),
        [&]() -> Outcome {
            ++attempts;
            return tl::unexpected(AttemptError<std::string>::transient("failure " + std::to_string(attempts)));
        },
        recorder.waiting());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().error, "failure 15");  // the last error, not the first
    ASSERT_EQ(recorder.sleeps.size(), 14u);
    const std::vector<Duration> first{500ms, 750ms, 1125ms, 1687500us, 2531250us, 3796875us};
    EXPECT_EQ(std::vector<Duration>(recorder.sleeps.begin(), recorder.sleeps.begin() + 6), first);
    EXPECT_EQ(recorder.sleeps[12], 60s);
    EXPECT_EQ(recorder.sleeps[13], 60s);
    Duration total{};
    for (const auto wait : recorder.sleeps) total += wait;
    EXPECT_LE(total, 300s);
}

TEST(Retry, AWaitEndingExactlyAtTheBudgetStillRuns) {
    Recorder recorder;
    RetryPolicy policy = no_jitter();
    // The first wait ends at exactly 500 ms and is allowed. After the second failure a further 750
    // ms would overrun, so no third attempt follows.
    policy.max_elapsed = 500ms;
    int attempts = 0;
    const auto outcome = retry(
        policy,
        [&]() -> Outcome {
            ++attempts;
            return tl::unexpected(AttemptError<std::string>::transient("x"));
        },
        recorder.waiting());
    EXPECT_FALSE(outcome);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(recorder.sleeps, (std::vector<Duration>{500ms}));
}

TEST(Retry, ASlowFirstAttemptCountsAgainstTheBudget) {
    Recorder recorder;
    int attempts = 0;
    const auto outcome = retry(
        PROVIDER_POLICY,
        [&]() -> Outcome {
            ++attempts;
            // Only 100 ms of the budget remain. The loop gives up instead of shortening the next
            // wait to fit.
            recorder.now += 299900ms;  // the attempt itself took 299.9 s
            return tl::unexpected(AttemptError<std::string>::transient("slow"));
        },
        recorder.waiting());
    EXPECT_FALSE(outcome);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(recorder.sleeps.empty());
}

TEST(RetryJitter, FactorIsClampedAndSpreadsTheWait) {
    struct Case {
        double factor;
        double u;
        Duration expected;
    };
    // The factor is clamped to 0..1 and the wait is scaled by 1 - factor + 2 * factor * u. A
    // factor of 2.0 counts as 1, so u = 0.75 gives 1.5 s; -1.0 counts as 0 and leaves 1 s.
    const Case cases[] = {
        {0.5, 0.0, 500ms}, {0.5, 0.5, 1s},   {0.5, 0.999, 1499ms}, {2.0, 0.0, 0ms},
        {2.0, 0.75, 1500ms}, {-1.0, 0.9, 1s}, {0.0, 0.3, 1s},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(std::chrono::duration<double>(jitter(1s, c.factor, c.u)).count(),
                    std::chrono::duration<double>(c.expected).count(), 1e-6)
            << c.factor << " " << c.u;
    }
    for (int i = 0; i < 1000; ++i) {
        // This overload draws its own fraction. As that stays below 1, the upper end of 3 s is
        // excluded.
        const Duration wait = jitter(2s, 0.5);
        ASSERT_GE(wait, 1s);
        ASSERT_LT(wait, 3s);
    }
    const double u = thread_random_fraction();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

}  // namespace
}  // namespace sitelens::retry
