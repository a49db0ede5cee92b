// Tests of TextArena: stored views keep their bytes across block growth, oversized strings and moves.
#include "sitelens/utils/text_arena.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::utils {
namespace {

TEST(TextArena, ViewsKeepTheirBytesAcrossGrowthAndMoves) {
    std::vector<std::string> texts{"", std::string("nul\0inside", 10), std::string(100'000, 'x')};
    for (int i = 0; i < 20'000; ++i) texts.push_back("phrase number " + std::to_string(i));
    texts.push_back(std::string(70'000, 'y'));  // larger than any planned block, after others

    TextArena arena;
    std::vector<std::string_view> views;
    for (const auto& text : texts) views.push_back(arena.store(text));
    TextArena moved(std::move(arena));
    TextArena assigned;
    assigned.store("dropped with its block");
    assigned = std::move(moved);
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(views[i], texts[i]) << i;

    // A moved-from arena starts afresh and leaves the moved blocks alone.
    const std::string_view fresh = arena.store("fresh");
    EXPECT_EQ(fresh, "fresh");
    EXPECT_EQ(views[3], texts[3]);

    assigned.reserve(1000);
    const std::string_view after_reserve = assigned.store(std::string(1000, 'z'));
    EXPECT_EQ(after_reserve, std::string(1000, 'z'));
    EXPECT_EQ(views.back(), texts.back());
}

}  // namespace
}  // namespace sitelens::utils
