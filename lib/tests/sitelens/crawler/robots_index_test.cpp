// The compiled matcher gives the verdict of the plain one (every rule walked over the path in
// turn) for random rules and paths, for rules put together by hand, and for big files whose
// rules repeat, share their pieces or nest them in each other.
#include "sitelens/crawler/robots_index.h"

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/crawler/robots.h"

namespace sitelens::crawler::robots {
namespace {

// The plain matcher: the pieces between stars placed at their leftmost possible position.
bool plain_matches(std::string_view pattern, bool anchored, std::string_view path) {
    const std::size_t first_star = pattern.find('*');
    if (first_star == std::string_view::npos) return anchored ? path == pattern : path.starts_with(pattern);
    if (!path.starts_with(pattern.substr(0, first_star))) return false;
    std::size_t at = first_star;
    const std::size_t last_star = pattern.rfind('*');
    for (std::size_t start = first_star + 1; start <= last_star;) {
        const std::size_t end = pattern.find('*', start);
        const std::string_view piece = pattern.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t found = path.find(piece, at);
        if (found == std::string_view::npos) return false;
        at = found + piece.size();
    }
    const std::string_view tail = pattern.substr(last_star + 1);
    if (anchored) return path.size() - at >= tail.size() && path.ends_with(tail);
    return path.find(tail, at) != std::string_view::npos;
}

bool plain_allowed(const std::vector<Rule>& rules, std::string_view path) {
    if (path == "/robots.txt") return true;
    const std::string normalized = normalize(path.empty() ? std::string_view("/") : path);
    const Rule* best = nullptr;
    std::size_t best_specificity = 0;
    for (const Rule& rule : rules) {
        if (!plain_matches(rule.pattern, rule.anchored, normalized)) continue;
        const std::size_t specificity = rule.pattern.size() + (rule.anchored ? 1 : 0);
        if (best == nullptr || specificity > best_specificity ||
            (specificity == best_specificity && rule.allow && !best->allow)) {
            best = &rule;
            best_specificity = specificity;
        }
    }
    return best == nullptr || best->allow;
}

std::string random_text(std::mt19937& random, std::string_view alphabet, std::size_t max_length) {
    std::string text(random() % (max_length + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
}

// A small alphabet makes pieces overlap, repeat and occur many times in a path.
TEST(RuleIndex, RandomRulesGiveThePlainVerdicts) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 4'000; ++round) {
        std::string text = "User-agent: *\n";
        const std::size_t rule_count = 1 + random() % 12;
        for (std::size_t r = 0; r < rule_count; ++r) {
            text += random() % 2 ? "Allow: " : "Disallow: ";
            std::string pattern = random_text(random, round % 2 ? "ab*" : "/ab*$", 8);
            if (random() % 3 == 0) pattern = "/" + pattern;
            text += pattern + "\n";
        }
        const RobotsRules rules = RobotsRules::parse(text, "quillmark");
        ASSERT_NE(rules.index, nullptr);
        RobotsRules by_hand;
        by_hand.rules = rules.rules;
        for (int p = 0; p < 25; ++p) {
            std::string path = random_text(random, round % 2 ? "ab" : "/ab$", 14);
            if (p % 2 == 0) path = "/" + path;
            const bool expected = plain_allowed(rules.rules, path);
            ASSERT_EQ(rules.is_allowed(path), expected) << text << "path \"" << path << "\"";
            ASSERT_EQ(by_hand.is_allowed(path), expected) << text << "path \"" << path << "\" (rules by hand)";
        }
    }
}

std::string random_pieces(std::mt19937& random, const std::vector<std::string>& alphabet, std::size_t max_count) {
    std::string text;
    for (std::size_t n = random() % (max_count + 1); n > 0; --n) text += alphabet[random() % alphabet.size()];
    return text;
}

// Rules and paths of longer tokens: pieces nested in each other that queues keep waiting for
// and leaving, bytes that normalising escapes or unescapes, stars alone and "$" inside a rule,
// and long runs of a few bytes (U+FFFD is nine once normalised), whose pieces share long stretches
// that the automaton falls back from in their middle.
TEST(RuleIndex, RandomRulesOfOtherAlphabetsGiveThePlainVerdicts) {
    const std::vector<std::vector<std::string>> alphabets = {
        {"a", "aa", "aaa", "*", "b"},
        {"aaaaaaaa", "a", "b", "*"},
        {"abababab", "ab", "a", "b", "*"},
        {"\xEF\xBF\xBD", "a", "*"},
        {"%41", "A", "%2F", "/", "*", "%2f", "a", "%"},
        {"\xC3\xA9", "%C3%A9", "%c3%a9", "\xC3", "\xA9", "*", "e"},
        {"\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "*", "$", "a", "%E4"},
        {"*", "**", "$", "a"},
        {" ", "\t", "*", "a", "%20", "+"},
    };
    std::mt19937 random(20261219);
    for (int round = 0; round < 3'000; ++round) {
        const auto& alphabet = alphabets[round % alphabets.size()];
        std::string text = "User-agent: *\n";
        for (std::size_t r = 1 + random() % 16; r > 0; --r) {
            std::string pattern = random_pieces(random, alphabet, 10);
            if (random() % 3 == 0) pattern = "/" + pattern;
            if (random() % 5 == 0) pattern += "$";
            text += (random() % 2 ? "Allow: " : "Disallow: ") + pattern + "\n";
        }
        const RobotsRules rules = RobotsRules::parse(text, "quillmark");
        for (int p = 0; p < 30; ++p) {
            std::string path = random_pieces(random, alphabet, p < 25 ? 16 : 400);
            if (p % 2 == 0) path = "/" + path;
            ASSERT_EQ(rules.is_allowed(path), plain_allowed(rules.rules, path)) << text << "path \"" << path << "\"";
        }
    }
}

TEST(RuleIndex, IdenticalPatternsOfBothKindsAllow) {
    std::string text = "User-agent: *\n";
    for (int i = 0; i < 1'000; ++i) text += "Disallow: /x*y\n";
    text += "Allow: /x*y\nDisallow: /x*y$\n";
    const RobotsRules rules = RobotsRules::parse(text, "quillmark");
    EXPECT_TRUE(rules.is_allowed("/xayz"));
    EXPECT_TRUE(rules.is_allowed("/xyy/"));
    EXPECT_FALSE(rules.is_allowed("/xay"));  // the anchored rule is one longer
    EXPECT_TRUE(rules.is_allowed("/x"));
}

// Big files of the shapes that made the plain matcher slow, checked against it on paths where
// it is still quick, including ones where a rule matches only at the very end.
TEST(RuleIndex, BigFilesGiveThePlainVerdicts) {
    std::string distinct = "User-agent: *\n";
    for (int i = 0; i < 3'000; ++i) {
        distinct += (i % 2 ? "Allow: /*Q" : "Disallow: /*Q") + std::to_string(i) + "z" + (i % 3 ? "\n" : "$\n");
    }
    std::string repeated = "User-agent: *\n";
    for (int i = 0; i < 3'000; ++i) repeated += i % 2 ? "Disallow:*ab\n" : "Disallow:*aaaaaaaab\nAllow: /a*a*ab\n";
    std::string nested = "User-agent: *\n";
    for (int k = 1; k < 80; ++k) {
        nested += "Disallow:*" + std::string(k, 'a') + "*b\nAllow: /*b*" + std::string(k, 'a') + (k % 4 ? "\n" : "$\n");
    }
    // One rule whose waiting place moves at every "a", beside nested pieces waited for once or never.
    std::string moving = "User-agent: *\nDisallow: /*";
    for (int i = 0; i < 200; ++i) moving += "a*";
    moving += "b\n";
    for (int k = 2; k < 80; ++k) moving += "Allow: /zz*" + std::string(k, 'a') + "\nAllow: /*" + std::string(k, 'a') + "*c\n";
    const std::string qs(300, 'Q');
    const std::string as(300, 'a');
    const std::vector<std::string> paths = {"/", "/" + qs, "/" + qs + "Q17z", "/" + qs + "Q18z", "/" + qs + "Q18zQ",
                                            "/Q2999z", "/" + as, "/" + as + "b", "/" + as + "ba", "/ab",
                                            "/b" + as, "/" + as + "b" + as, "/aab" + std::string(40, 'a') + "b"};
    for (const std::string* text : {&distinct, &repeated, &nested, &moving}) {
        const RobotsRules rules = RobotsRules::parse(*text, "quillmark");
        for (const auto& path : paths) EXPECT_EQ(rules.is_allowed(path), plain_allowed(rules.rules, path)) << path;
    }
}

}  // namespace
}  // namespace sitelens::crawler::robots
