// Tests of utils::Regex: the fixed PCRE2 dialect, match walking, replacement, limits and use from
// many threads.
#include "sitelens/utils/regex.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::utils {
namespace {

Regex must_compile(std::string_view pattern, RegexOptions options = {}) {
    auto regex = Regex::compile(pattern, options);
    EXPECT_TRUE(regex.has_value()) << pattern << ": " << (regex ? "" : regex.error().message());
    return std::move(*regex);
}

TEST(Regex, CompileErrorNamesOffsetAndReason) {
    const auto broken = Regex::compile("ab(c");
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().message().find("offset 4"), std::string::npos) << broken.error().message();
    EXPECT_NE(broken.error().message().find("missing closing parenthesis"), std::string::npos);
    EXPECT_FALSE(Regex::compile("\xff").has_value());  // patterns are UTF-8 too
    EXPECT_FALSE(Regex::compile("a\\Cb").has_value());  // \C could split a character
}

TEST(Regex, DialectTable) {
    struct Case {
        const char* pattern;
        RegexOptions options;
        const char* subject;
        bool matches;
    };
    const Case cases[] = {
        {"^caf\\w$", {}, "caf\u00e9", true},             // UCP: \w is Unicode
        {"^\\d+$", {}, "\u0661\u0662", true},            // Arabic-Indic digits are \d under UCP
        {"^.$", {}, "\u00e9", true},                     // UTF: one character, two bytes
        {"end$", {}, "the end\n", false},                // DOLLAR_ENDONLY: no match before a final newline
        {"end$", {}, "the end", true},
        {"^b", {}, "a\nb", false},
        {"^b", {.multiline = true}, "a\nb", true},
        {"a.b", {}, "a\nb", false},
        {"a.b", {.dot_all = true}, "a\nb", true},
        {"HELLO", {.case_insensitive = true}, "say hello", true},
        {"\u00c9t\u00c9", {.case_insensitive = true}, "\u00e9t\u00e9", true},  // Unicode case folding
        {"a b # comment", {.extended = true}, "ab", true},
        {"[^.]+", {}, "line one\nline two", true},       // a negated class spans newlines
    };
    for (const auto& c : cases) {
        EXPECT_EQ(must_compile(c.pattern, c.options).is_match(c.subject), c.matches) << c.pattern << " on " << c.subject;
    }
}

TEST(Regex, FindGivesByteOffsets) {
    const auto regex = must_compile("b+");
    const auto match = regex.find("\u00e9abbbc");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->start, 3u);
    EXPECT_EQ(match->end, 6u);
    EXPECT_EQ(match->text, "bbb");
    EXPECT_FALSE(regex.find("aaa").has_value());
    EXPECT_EQ(regex.find("bab", 1)->start, 2u);
    EXPECT_FALSE(regex.find("\u00e9b", 1).has_value());  // not a character boundary
}

TEST(Regex, FindAllWalksEmptyMatchesByCharacter) {
    const auto words = must_compile("\\w+").find_all("one, two;\u00fcber");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].text, "one");
    EXPECT_EQ(words[2].text, "\u00fcber");

    // An empty-matching pattern yields one empty match per position, stepping over whole characters.
    const auto empties = must_compile("x*").find_all("a\u00e9");
    ASSERT_EQ(empties.size(), 3u);
    EXPECT_EQ(empties[0].start, 0u);
    EXPECT_EQ(empties[1].start, 1u);
    EXPECT_EQ(empties[2].start, 3u);

    const auto mixed = must_compile("a*").find_all("baa");
    ASSERT_EQ(mixed.size(), 3u);  // "" at 0, "aa" at 1, "" at 3
    EXPECT_EQ(mixed[1].text, "aa");
    EXPECT_EQ(mixed[2].start, 3u);
}

TEST(Regex, CapturesByIndexAndName) {
    const auto regex = must_compile("(?<key>\\w+)=(\\d+)?");
    const auto groups = regex.captures("x: size=");
    ASSERT_TRUE(groups.has_value());
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ(groups->text(0), "size=");
    EXPECT_EQ(groups->named("key")->text, "size");
    EXPECT_FALSE((*groups)[2].has_value());
    EXPECT_FALSE(groups->named("nope").has_value());
    EXPECT_EQ(regex.capture_count(), 2u);

    const auto all = regex.captures_all("a=1 b=2");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].text(2), "2");
}

TEST(Regex, ReplaceAllExpandsGroups) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"\\s+", "a  b\t\nc", " ", "a b c"},
        {"(\\w+)@(\\w+)", "me@host you@there", "$2 at $1", "host at me there at you"},
        {"(?<n>\\d)", "a1b2", "<${n}>", "a<1>b<2>"},
        {"(\\d)", "a1", "$$$1${1}", "a$11"},
        {"x", "abc", "y", "abc"},
        {"(a)|b", "ab", "[$1]", "[a][]"},
        {"", "ab", "-", "-a-b-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(must_compile(c.pattern).replace_all(c.subject, c.replacement), c.expected) << c.pattern;
    }
}

TEST(Regex, InvalidUtf8SubjectNeverMatches) {
    const auto regex = must_compile("a");
    const std::string bad = "a\xc3(a";
    EXPECT_FALSE(regex.is_match(bad));
    EXPECT_TRUE(regex.find_all(bad).empty());
    EXPECT_EQ(regex.replace_all(bad, "b"), bad);
}

TEST(Regex, CatastrophicBacktrackingEndsAsNoMatch) {
    const std::string subject = std::string(40, 'a') + "!";
    for (const char* pattern : {"^(a+)+$", "^(a|aa)+$", "(.*a){20}$", "^(\\w+\\s?)*$"}) {
        const auto regex = must_compile(pattern);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(regex.is_match(subject)) << pattern;
        EXPECT_TRUE(regex.find_all(subject).empty()) << pattern;
        // Generous bound: without limits these run for years.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << pattern;
    }
}

TEST(Regex, DeepButLinearMatchStillSucceeds) {
    // A long subject through a repeated group needs many backtracking points but stays under limits.
    const std::string subject(200'000, 'a');
    EXPECT_TRUE(must_compile("^(?:a|b)*$").is_match(subject));
    EXPECT_TRUE(must_compile("^a+$").is_match(subject));
}

TEST(Regex, SharedBetweenThreads) {
    const auto regex = must_compile("(\\d+)-(\\d+)");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string subject = "id " + std::to_string(t) + "-" + std::to_string(i);
                const auto groups = regex.captures(subject);
                if (!groups || groups->text(1) != std::to_string(t) || groups->text(2) != std::to_string(i)) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace sitelens::utils
