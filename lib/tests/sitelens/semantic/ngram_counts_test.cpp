// Tests of NgramCounts: it answers as a map of phrases would, its phrases survive copies and moves,
// equality ignores order, in_phrase_order gives byte order, and a cleared table is as good as new.
#include "sitelens/semantic/ngram_counts.h"

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::semantic {
namespace {

using Reference = std::map<std::string, std::uint32_t>;

Reference as_map(const NgramCounts& counts) {
    Reference entries;
    for (const auto& [phrase, count] : counts) {
        EXPECT_TRUE(entries.emplace(std::string(phrase), count).second) << "twice: " << phrase;
    }
    return entries;
}

// Enough phrases for several arena blocks and slot array growths.
NgramCounts many_phrases(std::size_t count) {
    NgramCounts counts;
    for (std::size_t i = 0; i < count; ++i) counts["keyword phrase " + std::to_string(i)] += static_cast<std::uint32_t>(i % 7 + 1);
    return counts;
}

TEST(NgramCounts, AnswersAsAMapUnderMixedUse) {
    std::mt19937 random(27);
    std::vector<std::string> phrases{"", std::string("nul\0byte", 8), std::string(70'000, 'l'), "caf\xC3\xA9 \xFF"};
    for (int i = 0; i < 3000; ++i) phrases.push_back("word" + std::to_string(random() % 5000));
    NgramCounts counts;
    Reference reference;
    for (std::size_t i = 0; i < 20'000; ++i) {
        const std::string& phrase = phrases[random() % phrases.size()];
        switch (random() % 3) {
            case 0:
                ++counts[phrase];
                ++reference[phrase];
                break;
            case 1: {
                const auto [entry, entered] = counts.emplace(phrase, 5);
                const bool expected = reference.emplace(phrase, 5).second;
                ASSERT_EQ(entered, expected) << phrase;
                ASSERT_EQ(entry->first, phrase);
                break;
            }
            default:
                ASSERT_EQ(counts.count(phrase), reference.count(phrase)) << phrase;
                ASSERT_EQ(counts.find(phrase) == counts.end(), reference.count(phrase) == 0) << phrase;
        }
    }
    EXPECT_EQ(counts.size(), reference.size());
    EXPECT_EQ(as_map(counts), reference);
    for (const auto& [phrase, count] : reference) EXPECT_EQ(counts.at(phrase), count);
    EXPECT_THROW((void)counts.at("never entered"), std::out_of_range);
    EXPECT_THROW((void)NgramCounts{}.at(""), std::out_of_range);
}

TEST(NgramCounts, CopiesAndMovesKeepTheirOwnPhrases) {
    const Reference expected = as_map(many_phrases(5000));
    NgramCounts copied;
    NgramCounts assigned{{"overwritten", 1}};
    {
        NgramCounts original = many_phrases(5000);
        copied = NgramCounts(original);
        assigned = original;
        original["keyword phrase 1"] = 99;  // a copy does not see later changes
    }  // the original's arena is gone: the copies' phrases must be their own
    const std::vector<std::string> reuse(2000, std::string(40, '#'));  // takes over freed memory
    EXPECT_EQ(as_map(copied), expected);
    EXPECT_EQ(as_map(assigned), expected);

    NgramCounts moved(std::move(copied));
    NgramCounts move_assigned{{"overwritten", 1}};
    move_assigned = std::move(assigned);
    EXPECT_EQ(as_map(moved), expected);
    EXPECT_EQ(as_map(move_assigned), expected);
    // Moved-from tables are empty and usable.
    EXPECT_TRUE(copied.empty());
    ++copied["again"];
    EXPECT_EQ(as_map(copied), (Reference{{"again", 1}}));
    EXPECT_EQ(as_map(moved), expected);

    NgramCounts& self = moved;
    moved = self;
    EXPECT_EQ(as_map(moved), expected);
    moved["after copy"] = 3;  // a copy made in one block still takes new phrases
    EXPECT_EQ(moved.at("after copy"), 3u);
}

TEST(NgramCounts, EqualityComparesPhrasesAndCountsInAnyOrder) {
    struct Case {
        NgramCounts left;
        NgramCounts right;
        bool equal;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{{"a b", 1}, {"c", 2}}, {{"c", 2}, {"a b", 1}}, true},
        {{{"a b", 1}, {"c", 2}}, {{"a b", 1}, {"c", 3}}, false},
        {{{"a b", 1}, {"c", 2}}, {{"a b", 1}, {"d", 2}}, false},
        {{{"a b", 1}}, {{"a b", 1}, {"c", 2}}, false},
        {{{"", 1}}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << ::testing::PrintToString(c.left);
        EXPECT_EQ(c.right == c.left, c.equal) << ::testing::PrintToString(c.left);
    }
    EXPECT_EQ(many_phrases(3000), NgramCounts(many_phrases(3000)));
}

TEST(NgramCounts, InPhraseOrderIsByteOrder) {
    // Phrases that share their first eight bytes, end inside them, or hold bytes above 0x7F or NUL.
    const std::vector<std::string> phrases{"abcdefgh",  "abcdefgh ", "abcdefg",   "abcdefghz", "abcdefgha",
                                           "\xC3\xA9t\xC3\xA9", "Zeta",     "zeta",      "",
                                           std::string("abc\0", 4),  "abc",       "\xFF"};
    NgramCounts counts;
    for (std::size_t i = 0; i < phrases.size(); ++i) counts[phrases[i]] = static_cast<std::uint32_t>(i);
    const auto ordered = counts.in_phrase_order();
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& [phrase, count] : ordered) got.emplace_back(phrase, count);
    const Reference expected = as_map(counts);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>(expected.begin(), expected.end())));
}

// A cleared table is empty and answers as a new one, however often it is filled again, with
// phrases of the rounds before gone.
TEST(NgramCounts, ClearedTableIsFilledAgainAsANewOne) {
    NgramCounts counts = many_phrases(3000);
    for (std::size_t round = 0; round < 3; ++round) {
        counts.clear();
        EXPECT_TRUE(counts.empty());
        EXPECT_EQ(counts.find("keyword phrase 1"), counts.end());
        const std::size_t size = round == 1 ? 6000 : 100;
        Reference reference;
        for (std::size_t i = 0; i < size; ++i) {
            const std::string phrase = "round " + std::to_string(round) + " phrase " + std::to_string(i % (size / 2 + 1));
            ++counts[phrase];
            ++reference[phrase];
        }
        EXPECT_EQ(as_map(counts), reference) << round;
        EXPECT_EQ(counts.count("keyword phrase 1"), 0u);
    }
    NgramCounts never_filled;
    never_filled.clear();
    EXPECT_TRUE(never_filled.empty());
    ++never_filled["after"];
    EXPECT_EQ(never_filled.at("after"), 1u);
}

}  // namespace
}  // namespace sitelens::semantic
