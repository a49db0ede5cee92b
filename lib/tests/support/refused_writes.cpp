// The store's writer batches pages as they come, so a crawl may commit once more or less than
// another: the sweep starts past the last transaction a whole crawl made.
#include "support/refused_writes.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

// Each round runs a whole crawl against a disk that refuses writes from a chosen transaction on,
// or just that one, and compares the reason the crawl logged with what its file turns out to lack.
// A fresh LogCapture per round keeps the lines of one crawl out of the next. Zero or several error
// lines give a text in parentheses, so the comparison fails with a readable value.
std::string crawl_end_reason(const LogCapture& log) {
    constexpr std::string_view PREFIX = "Error during crawl: ";
    std::vector<std::string> reasons;
    for (const auto& line : log.lines()) {
        const auto at = line.find(PREFIX);
        if (at == std::string::npos) continue;
        std::string reason = line.substr(at + PREFIX.size());
        // The colour reset may be in the line as a real escape byte or as the visible characters
        // \x1b; the reason is cut at either.
        for (const std::string_view colour_end : {"\\x1b[0m", "\x1b[0m"}) {
            if (const auto end = reason.find(colour_end); end != std::string::npos) reason.resize(end);
        }
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
        reasons.push_back(reason);
    }
    if (reasons.size() == 1) return reasons.front();
    return reasons.empty() ? "(none)" : "(" + std::to_string(reasons.size()) + " lines)";
}

std::set<std::string> refuse_each_transaction(std::size_t commits, FailingWal::Mode mode,
                                              const std::function<void()>& crawl,
                                              const std::function<std::string()>& missing_from_file) {
    std::set<std::string> reasons;
    // The decrement happens in the test, so with 5 commits n runs from 6 down to 0 and the trace
    // counts from 7 to 1.
    for (std::size_t n = commits + 2; n-- > 0;) {
        SCOPED_TRACE((mode == FailingWal::Mode::OneTransaction ? "only transaction " : "from transaction ") +
                     std::to_string(n + 1) + " of " + std::to_string(commits));
        LogCapture log;
        bool refused = false;
        {
            const FailingWal disk(n, mode);
            crawl();
            // Read while the disk object still exists; it is gone before the file is examined
            // below.
            refused = disk.refused();
        }
        if (!refused) {
            EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 1u);
            continue;
        }
        // Before its session row the crawl has no session to speak of.
        if (log.count_containing("the crawl database could not be opened") > 0) break;
        const std::string missing = missing_from_file();
        EXPECT_NE(missing, "") << "a write was refused and the file lacks nothing";
        EXPECT_EQ(crawl_end_reason(log), missing);
        EXPECT_EQ(log.count_containing("Crawl completed successfully!"), 0u);
        EXPECT_EQ(log.count_containing("Crawl data saved to"), 0u);
        reasons.insert(missing);
    }
    return reasons;
}

}  // namespace test_support
