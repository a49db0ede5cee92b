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

std::string text(std::size_t i) { return "text " + std::to_string(i); }

TEST(FindingCap, KeepsThePerKeyBoundThenCountsTheRestByKey) {
    FindingCap cap;
    for (std::size_t i = 0; i < FindingCap::PER_KEY; ++i) {
        ASSERT_TRUE(cap.admit("perf.a", text(i))) << i;
        if (i % 2 == 0) ASSERT_TRUE(cap.admit("perf.b", text(i))) << i;
    }
    EXPECT_TRUE(cap.full("perf.a"));
    EXPECT_FALSE(cap.full("perf.b"));
    EXPECT_FALSE(cap.full("perf.never"));
    EXPECT_FALSE(cap.any_left_out());
    EXPECT_EQ(cap.left_out_text(), "");

    EXPECT_FALSE(cap.admit("perf.a", "new 1"));
    EXPECT_TRUE(cap.admit("perf.b", "new 1"));
    EXPECT_FALSE(cap.admit("perf.a", "new 2"));
    EXPECT_EQ(cap.left_out(), (LeftOut{{"perf.a", 2}}));
    EXPECT_EQ(cap.left_out_text(), "perf.a: 2");
}

// Only distinct texts fill the bound. A text kept already costs no place and is never counted as
// left out; it is kept again while the key has fewer than PER_KEY findings kept, so a record of
// repeated elements stays bounded. A text left out again is counted once.
TEST(FindingCap, OnlyDistinctTextsFillTheBoundAndAreCountedAsLeftOut) {
    constexpr std::size_t BOUND = FindingCap::PER_KEY;
    struct Case {
        const char* name;
        std::size_t repeats;       // findings with one text, first
        std::size_t distinct;      // then this many findings with texts of their own
        std::size_t repeats_after; // then findings with the first text again
        std::size_t kept;
        std::size_t left_out;
    };
    const std::vector<Case> cases{
        {"repeats past the bound", BOUND + 1, 0, 0, BOUND, 0},
        {"a distinct text after the bound of repeats", BOUND, 1, 0, BOUND + 1, 0},
        {"distinct texts after repeats", 700, 500, 0, 1200, 0},
        {"distinct texts past the bound", 0, BOUND + 200, 0, BOUND, 200},
        {"repeats under the bound", 1, 5, 3, 9, 0},
        {"repeats after the bound of distinct texts", 1, BOUND + 5, 3, BOUND, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FindingCap cap;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < c.repeats; ++i) kept += cap.admit("perf.k", "same") ? 1 : 0;
        for (std::size_t i = 0; i < c.distinct; ++i) kept += cap.admit("perf.k", text(i)) ? 1 : 0;
        for (std::size_t i = 0; i < c.repeats_after; ++i) kept += cap.admit("perf.k", "same") ? 1 : 0;
        EXPECT_EQ(kept, c.kept);
        if (c.left_out == 0) {
            EXPECT_FALSE(cap.any_left_out());
        } else {
            EXPECT_EQ(cap.left_out(), (LeftOut{{"perf.k", c.left_out}}));
        }
    }

    // The same text left out many times, among others, counts once.
    FindingCap cap;
    for (std::size_t i = 0; i < BOUND; ++i) ASSERT_TRUE(cap.admit("perf.k", text(i)));
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = BOUND; i < BOUND + 70000; ++i) EXPECT_FALSE(cap.admit("perf.k", text(i)));
    }
    EXPECT_FALSE(cap.admit("perf.k", text(5)));
    EXPECT_EQ(cap.left_out(), (LeftOut{{"perf.k", 70000}}));
}

// Keys are listed in the order they first lost a finding; counts from another cap add up, a text
// both left out counting once.
TEST(FindingCap, LeftOutCountsAddUpInTheOrderKeysWereCut) {
    FindingCap page;
    for (const char* t : {"1", "2", "3", "2"}) page.leave_out("mobile.x", t);
    page.leave_out("acc.y", "a");
    FindingCap analyzer;
    for (const char* t : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}) analyzer.leave_out("acc.y", t);
    for (const char* t : {"w", "x", "y", "z"}) analyzer.leave_out("css.z", t);
    page.add_left_out(analyzer);
    EXPECT_EQ(page.left_out(), (LeftOut{{"mobile.x", 3}, {"acc.y", 11}, {"css.z", 4}}));
    EXPECT_EQ(page.left_out_text(), "mobile.x: 3, acc.y: 11, css.z: 4");

    // Settled, the counts stay, and still add up.
    page.settle();
    EXPECT_EQ(page.left_out_text(), "mobile.x: 3, acc.y: 11, css.z: 4");
    FindingCap session;
    session.leave_out("css.z", "v");
    session.add_left_out(page);
    EXPECT_EQ(session.left_out_text(), "css.z: 5, mobile.x: 3, acc.y: 11");
}

}  // namespace
}  // namespace sitelens::page::output
