// Tests of URL segmentation: rule order, unanchored matching, refused patterns and bounded matching.
#include "sitelens/analyzers/segmentation/segmentation_manager.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::analyzers::segmentation {
namespace {

using crawl_config::SegmentRule;

// Checks how an ordered list of named patterns turns a URL into a segment name. must_create()
// builds a manager from rules that are expected to compile, and the tests then ask get_segment()
// for one URL at a time; the refusal tests call create() directly and read its error. Further
// tests make sure that a pattern with explosive backtracking ends as no match, and that one
// manager can serve several threads at once.
SegmentationManager must_create(const std::vector<SegmentRule>& rules) {
    auto manager = SegmentationManager::create(rules);
    EXPECT_TRUE(manager.has_value()) << (manager ? "" : manager.error().message());
    return std::move(*manager);
}

TEST(SegmentationManager, FirstMatchingRuleNamesTheSegment) {
    const auto manager = must_create({
        {"blog", "/blog/"},
        {"news", "/news/"},
        {"secure", "^https://"},
        {"pdf", "\\.pdf$"},
        {"blog", "/articles/"},  // two rules may share a name
    });
    // Each URL stands beside the segment it must get; nullopt means that no rule matches.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://example.com/news/blog/post", "blog"},  // both match: the earlier rule wins
        {"http://example.com/news/today", "news"},
        {"https://example.com/about", "secure"},
        {"http://example.com/https://x", std::nullopt},  // "^" anchors at the start of the URL text
        {"http://example.com/files/report.pdf", "pdf"},
        {"http://example.com/files/report.pdf\n", std::nullopt},  // "$" is the very end only
        {"http://example.com/articles/1", "blog"},
        {"http://example.com/contact", std::nullopt},
    };
    for (const auto& [url, segment] : cases) EXPECT_EQ(manager.get_segment(url), segment) << url;
    // Five rules with four distinct names: the two called "blog" are kept as separate entries, not
    // merged.
    EXPECT_EQ(manager.compiled_rules().size(), 5u);
}

TEST(SegmentationManager, OneInvalidPatternFailsTheWholeSet) {
    // The broken pattern stands between two good ones, so neither the rules before it nor those
    // after it may yield a partial manager.
    const auto broken = SegmentationManager::create({{"ok", "/ok/"}, {"bad", "/(unclosed/"}, {"later", "/later/"}});
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().message().find("missing closing parenthesis"), std::string::npos) << broken.error().message();
}

TEST(SegmentationManager, RefusesBackReferencesAndLookAround) {
    // Each pattern comes with the words its error must contain, so a refusal for some other
    // reason, such as a syntax error, does not pass.
    const std::pair<const char*, const char*> refused[] = {
        {"(a)\\1", "back-references"},
        {"(?<x>a)\\k<x>", "back-references"},
        {"(?P<x>a)(?P=x)", "back-references"},
        {"(a)\\g1", "back-references"},
        {"(a)\\g{-1}", "back-references"},
        {"/blog/(?=2024)", "look-around"},
        {"/blog/(?!draft)", "look-around"},
        {"(?<=/)blog", "look-around"},
        {"(?<!x)blog", "look-around"},
        {"(*pla:blog)", "look-around"},
    };
    for (const auto& [pattern, what] : refused) {
        const auto manager = SegmentationManager::create({{"s", pattern}});
        ASSERT_FALSE(manager.has_value()) << pattern;
        EXPECT_NE(manager.error().message().find(what), std::string::npos) << pattern << ": " << manager.error().message();
    }
    // Look-alikes that are plain regular expressions.
    for (const char* pattern : {"(?<name>blog)", "[\\1(?=]", "\\Q(?=\\1\\E", "(?i)/BLOG/", "a\\\\1", "(?:x)", "[[:digit:]]+"}) {
        // Inside a character class or between \Q and \E, the characters of \1 and (?= are literal
        // text, and \\1 is an escaped backslash followed by a digit. (?<name> opens a named group
        // although it begins like a look-behind.
        EXPECT_TRUE(SegmentationManager::create({{"s", pattern}}).has_value()) << pattern;
    }
}

TEST(SegmentationManager, CatastrophicPatternEndsAsNoMatch) {
    // Nested repetition can split a run of 40 letters in about 2^39 ways, and the closing "!"
    // makes each of them fail at the "$". The second rule matches the host, which shows that the
    // search goes on to later rules after the limit is hit.
    const auto manager = must_create({{"evil", "^http://example\\.com/(a+)+$"}, {"fallback", "example"}});
    const std::string url = "http://example.com/" + std::string(40, 'a') + "!";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.get_segment(url), "fallback");  // the limit hit counts as no match
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // generous: unbounded is years
}

TEST(SegmentationManager, SharedByManyPageThreads) {
    const auto manager = must_create({{"even", "[02468]$"}, {"odd", "[13579]$"}});
    std::vector<std::thread> threads;
    // One counter per thread, so the threads share only the manager and need no lock for counting.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                const auto segment = manager.get_segment("http://example.com/" + std::to_string(i));
                // A missing segment compares unequal to either name, so a lost match counts as
                // wrong too. For 137 the last digit is 7 and the answer must be "odd".
                if (segment != (i % 2 == 0 ? "even" : "odd")) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Checked after the joins, when no thread writes to the counters any more.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
}

}  // namespace
}  // namespace sitelens::analyzers::segmentation
