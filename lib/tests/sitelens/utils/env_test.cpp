/*
 * Checks that environment variables can be set, read and removed through one small interface, and
 * that threads using it at the same time see only complete values.
 */
#include "sitelens/utils/env.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::env {
namespace {

TEST(Env, SetGetUnsetRoundTrip) {
    // The name may be inherited from the environment, so it is cleared first.
    unset("QM_ENV_TEST");
    EXPECT_FALSE(get("QM_ENV_TEST").has_value());
    set("QM_ENV_TEST", "");
    // An empty value still counts as set, unlike an absent one.
    EXPECT_EQ(get("QM_ENV_TEST"), "");
    set("QM_ENV_TEST", "value");
    EXPECT_EQ(get("QM_ENV_TEST"), "value");
    unset("QM_ENV_TEST");
    EXPECT_FALSE(get("QM_ENV_TEST").has_value());
}

TEST(Env, ConcurrentReadersAndWritersSeeWholeValues) {
    set("QM_ENV_RACE", "aaaa");
    std::vector<std::thread> threads;
    std::atomic<bool> torn{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &torn] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    set("QM_ENV_RACE", i % 2 ? "aaaa" : "bbbb");
                } else {
                    const auto v = get("QM_ENV_RACE");
                    // The variable is set before the threads start and never removed, so a missing
                    // value is a failure too.
                    if (!v || (*v != "aaaa" && *v != "bbbb")) torn = true;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace sitelens::env
