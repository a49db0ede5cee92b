#include "sitelens/utils/time.h"

#include <regex>

#include <gtest/gtest.h>

namespace sitelens::time {
namespace {

TEST(Time, Rfc3339ShowsAFractionOnlyWhenItIsNotZero) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{year{2025} / January / 31} + hours{14} + minutes{2} + seconds{7};
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    const Case cases[] = {
        {nanoseconds{0}, "2025-01-31T14:02:07+00:00"},
        {milliseconds{120}, "2025-01-31T14:02:07.120+00:00"},
        {microseconds{5}, "2025-01-31T14:02:07.000005+00:00"},
        {nanoseconds{7}, "2025-01-31T14:02:07.000000007+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rfc3339_utc(system_clock::time_point(duration_cast<system_clock::duration>(base.time_since_epoch() + c.fraction))),
                  c.text);
}

TEST(Time, LocalTimestampHasTheLogLineShape) {
    EXPECT_TRUE(std::regex_match(local_timestamp(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
}  // namespace sitelens::time
