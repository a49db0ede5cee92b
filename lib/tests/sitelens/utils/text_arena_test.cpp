// Tests of TextArena: stored views keep their bytes across block growth, oversized strings and moves,
// and an arena reset for reuse stores into the blocks it kept.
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

// After a reset the arena fills the blocks it kept: the same strings again need no new block, and
// a longer run of strings, or one larger than any kept block, still gets room.
TEST(TextArena, ResetStoresIntoTheKeptBlocks) {
    std::vector<std::string> texts;
    for (int i = 0; i < 5'000; ++i) texts.push_back("phrase number " + std::to_string(i));
    TextArena arena;
    std::vector<std::string_view> first;
    for (const auto& text : texts) first.push_back(arena.store(text));
    const auto inside_first = [&first](std::string_view view) {
        for (const auto kept : first) {
            if (view.data() == kept.data()) return true;
        }
        return false;
    };

    arena.reset();
    std::vector<std::string_view> again;
    for (const auto& text : texts) again.push_back(arena.store(text));
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(again[i], texts[i]) << i;
    // The same sequence of sizes lands on the same bytes.
    EXPECT_EQ(again.front().data(), first.front().data());
    EXPECT_EQ(again.back().data(), first.back().data());

    arena.reset();
    std::vector<std::string> more(texts);
    more.push_back(std::string(200'000, 'h'));
    for (int i = 0; i < 10'000; ++i) more.push_back("longer phrase number " + std::to_string(i));
    std::vector<std::string_view> views;
    for (const auto& text : more) views.push_back(arena.store(text));
    for (std::size_t i = 0; i < more.size(); ++i) ASSERT_EQ(views[i], more[i]) << i;
    EXPECT_TRUE(inside_first(views.front()));
    EXPECT_FALSE(inside_first(views[texts.size()]));  // the huge one: a block of its own

    arena.clear();
    EXPECT_EQ(arena.store("after clear"), "after clear");
}

}  // namespace
}  // namespace sitelens::utils
