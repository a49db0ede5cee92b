// The linear bare-name matcher agrees with the backtracking pattern it stands for, on fixed cases
// and on many generated texts, and stays fast on texts that make the pattern quadratic.
#include "nl_dispatcher/bare_domain.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sitelens/utils/regex.h"

namespace {

using ffi::nl_dispatcher::DomainTail;
using ffi::nl_dispatcher::find_bare_domain;
using sitelens::utils::Regex;

// Gives the reference answer: the text of the pattern's match, or nullopt. Both patterns are
// static, so they are compiled once although the generated test makes 60000 calls.
std::optional<std::string> by_pattern(const std::string& text, DomainTail tail) {
    // The closing \b trims the greedy path: in "x.co/a.b/" the path first takes "/a.b/", finds no
    // boundary after the last slash and gives it back, leaving "x.co/a.b".
    static const Regex with_path =
        Regex::compile(R"(\b(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}(?:/[\w\-\./%#\?=&~]*)?\b)").value();
    static const Regex name_only = Regex::compile(R"(\b(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}\b)").value();
    const auto m = (tail == DomainTail::WithPath ? with_path : name_only).find(text);
    if (!m) return std::nullopt;
    return std::string(m->text);
}

std::optional<std::string> by_matcher(const std::string& text, DomainTail tail) {
    const auto m = find_bare_domain(text, tail);
    if (!m) return std::nullopt;
    return std::string(*m);
}

// In "a.bc.d" the last label has one letter where two are needed, so the match backs up to "a.bc".
// In "v1.example.org2" no boundary lies between "org" and "2", which leaves "v1.example".
TEST(BareDomain, FixedCases) {
    const struct {
        std::string text;
        std::optional<std::string> with_path;
        std::optional<std::string> name_only;
    } cases[] = {
        {"see Example.com/blog/post?x=1 now", "Example.com/blog/post?x=1", "Example.com"},
        {"a.b.c.d", std::nullopt, std::nullopt},
        {"a.bc.d", "a.bc", "a.bc"},
        {"report.csv", "report.csv", "report.csv"},
        {"x.co////", "x.co", "x.co"},
        {"x.co/a.b/", "x.co/a.b", "x.co"},
        {"ab-cd.com", "ab-cd.com", "ab-cd.com"},
        {"_x.com", std::nullopt, std::nullopt},  // no boundary before "x"
        {"e.g.", std::nullopt, std::nullopt},
        {"caf\xC3\xA9.com", std::nullopt, std::nullopt},  // "é" is a word character: no boundary at "."
        {"www.example.co.uk:8080/x", "www.example.co.uk", "www.example.co.uk"},
        {"1.2.3.4", std::nullopt, std::nullopt},
        {"v1.example.org2", "v1.example", "v1.example"},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(by_matcher(c.text, DomainTail::WithPath), c.with_path) << c.text;
        EXPECT_EQ(by_matcher(c.text, DomainTail::NameOnly), c.name_only) << c.text;
        // The pattern is held to the same literals, so a wrong expectation can be told from a
        // disagreement between the two.
        EXPECT_EQ(by_pattern(c.text, DomainTail::WithPath), c.with_path) << c.text;
        EXPECT_EQ(by_pattern(c.text, DomainTail::NameOnly), c.name_only) << c.text;
    }
}

TEST(BareDomain, AgreesWithThePatternOnGeneratedTexts) {
    const std::vector<std::string> pieces = {"a",  "b",  "Z",  "co", "com", "1",  "-",  ".",  "..", "/",
                                             "_",  " ",  "%",  "?",  "=",   "&",  "~",  "#",  ":",  "\xC3\xA9",
                                             "\xC3\x9F", "\xE2\x80\xAF", "\xD9\xA3", "\xE2\x85\xA0", "x.y", "ab."};
    // The fixed seed repeats the same texts on each run, so a failing one can be reproduced.
    std::mt19937 random(7);
    for (int run = 0; run < 30000; ++run) {
        std::string text;
        // Zero to thirteen pieces; zero gives the empty text.
        const int count = static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        for (const auto tail : {DomainTail::WithPath, DomainTail::NameOnly})
            ASSERT_EQ(by_matcher(text, tail), by_pattern(text, tail)) << '"' << text << '"';
    }
}

// There is no time check: a quadratic matcher would show as a very long run on these texts of a
// million characters.
TEST(BareDomain, LongDottedRunsStayLinear) {
    std::string dots;
    while (dots.size() < 1'000'000) dots += "a.";
    EXPECT_EQ(find_bare_domain(dots, DomainTail::WithPath), std::nullopt);
    std::string slashes;
    while (slashes.size() < 1'000'000) slashes += "a/";
    EXPECT_EQ(find_bare_domain(slashes, DomainTail::NameOnly), std::nullopt);
    // With "com" at the end the whole run becomes one name, so the match has 1000003 characters.
    EXPECT_EQ(find_bare_domain(dots + "com", DomainTail::NameOnly)->size(), dots.size() + 3);
}

}  // namespace
