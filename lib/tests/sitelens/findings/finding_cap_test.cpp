// The per-key bound on a page's findings: what it keeps, what it counts as left out, and how the
// counts of several analyzers add up.
#include "sitelens/findings/finding_cap.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::page::output {
namespace {

using LeftOut = std::vector<std::pair<std::string, std::size_t>>;

TEST(FindingCap, KeepsThePerKeyBoundThenCountsTheRestByKey) {
    FindingCap cap;
    for (std::size_t i = 0; i < FindingCap::PER_KEY; ++i) {
        ASSERT_TRUE(cap.admit("perf.a")) << i;
        if (i % 2 == 0) ASSERT_TRUE(cap.admit("perf.b")) << i;
    }
    EXPECT_TRUE(cap.full("perf.a"));
    EXPECT_FALSE(cap.full("perf.b"));
    EXPECT_FALSE(cap.full("perf.never"));
    EXPECT_TRUE(cap.left_out().empty());
    EXPECT_EQ(cap.left_out_text(), "");

    EXPECT_FALSE(cap.admit("perf.a"));
    EXPECT_TRUE(cap.admit("perf.b"));
    EXPECT_FALSE(cap.admit("perf.a"));
    EXPECT_EQ(cap.left_out(), (LeftOut{{"perf.a", 2}}));
    EXPECT_EQ(cap.left_out_text(), "perf.a: 2");
}

// Keys are listed in the order they first lost a finding; counts from another cap add up.
TEST(FindingCap, LeftOutCountsAddUpInTheOrderKeysWereCut) {
    FindingCap page;
    page.leave_out("mobile.x", 3);
    page.leave_out("acc.y");
    page.leave_out("nothing", 0);
    FindingCap analyzer;
    analyzer.leave_out("acc.y", 10);
    analyzer.leave_out("css.z", 4);
    page.add_left_out(analyzer);
    EXPECT_EQ(page.left_out(), (LeftOut{{"mobile.x", 3}, {"acc.y", 11}, {"css.z", 4}}));
    EXPECT_EQ(page.left_out_text(), "mobile.x: 3, acc.y: 11, css.z: 4");
}

}  // namespace
}  // namespace sitelens::page::output
