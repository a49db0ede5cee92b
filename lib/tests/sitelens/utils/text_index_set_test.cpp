// Tests of TextIndexSet: equal texts come back as their first place, through growth of the set and
// of the list it refers to.
#include "sitelens/utils/text_index_set.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::utils {
namespace {

struct TextAt {
    const std::vector<std::string>* texts;
    std::string_view operator()(std::uint32_t at) const { return (*texts)[at]; }
};

TEST(TextIndexSet, EqualTextsGiveTheirFirstPlace) {
    std::vector<std::string> texts;
    TextIndexSet<TextAt> set(TextAt{&texts});
    // Texts that share prefixes, the empty text, one with a NUL inside, long and short (moved with
    // the list as it grows), each added three times in rounds.
    std::vector<std::string> distinct = {"", std::string("a\0b", 3), "a", "ab", std::string(300, 'x')};
    for (int i = 0; i < 5'000; ++i) distinct.push_back("/l" + std::to_string(i));

    std::vector<std::uint32_t> first(distinct.size());
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < distinct.size(); ++i) {
            texts.push_back(distinct[i]);
            const auto at = static_cast<std::uint32_t>(texts.size() - 1);
            const std::uint32_t found = set.insert(at);
            if (round == 0) {
                ASSERT_EQ(found, at) << i;
                first[i] = at;
            } else {
                ASSERT_EQ(found, first[i]) << round << " " << i;
            }
        }
    }
    EXPECT_EQ(set.size(), distinct.size());
}

TEST(TextIndexSet, ReserveKeepsWhatIsHeld) {
    std::vector<std::string> texts = {"one", "two", "one"};
    TextIndexSet<TextAt> set(TextAt{&texts});
    EXPECT_EQ(set.insert(0), 0u);
    EXPECT_EQ(set.insert(1), 1u);
    set.reserve(100'000);
    EXPECT_EQ(set.insert(2), 0u);
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace sitelens::utils
