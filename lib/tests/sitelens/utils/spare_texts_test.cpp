// Tests of the spare text room: given room comes back to a later text of about its size, and only
// then; what is kept stays bounded and is freed on release.
#include "sitelens/utils/spare_texts.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::utils {
namespace {

std::string with_room(std::size_t room) {
    std::string text(room, 'x');
    EXPECT_GE(text.capacity(), room);
    return text;
}

TEST(SpareTexts, GivenRoomServesALaterTextOfAboutItsSize) {
    spare_texts::release();
    std::string given = with_room(100'000);
    const char* const room = given.data();
    spare_texts::give(std::move(given));
    EXPECT_GE(spare_texts::kept_bytes(), 100'000u);

    // Far smaller texts leave it for a larger one.
    EXPECT_NE(spare_texts::take(20'000).data(), room);
    const std::string taken = spare_texts::take(90'000);
    EXPECT_EQ(taken.data(), room);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(spare_texts::kept_bytes(), 0u);
    // Nothing of that size is left.
    EXPECT_NE(spare_texts::take(90'000).data(), room);
    EXPECT_GE(spare_texts::take(200'000).capacity(), 200'000u);
}

TEST(SpareTexts, KeepsNeitherSmallNorHugeRoomAndStaysBounded) {
    spare_texts::release();
    spare_texts::give(with_room(1'000));
    spare_texts::give(with_room(8 * 1024 * 1024));
    EXPECT_EQ(spare_texts::kept_bytes(), 0u);

    for (int i = 0; i < 1'000; ++i) spare_texts::give(with_room(300'000));
    const std::size_t kept = spare_texts::kept_bytes();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 32u * 1024 * 1024);
    spare_texts::release();
    EXPECT_EQ(spare_texts::kept_bytes(), 0u);
}

TEST(SpareTexts, ThreadsTakeAndGiveAtOnce) {
    spare_texts::release();
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 2'000; ++i) {
                const std::size_t size = 20'000 + static_cast<std::size_t>((i * 7919 + t * 104729) % 400'000);
                std::string text = spare_texts::take(size);
                if (!text.empty() || text.capacity() < size) ++wrong[t];
                text.assign(size, static_cast<char>('a' + t));
                if (text.find_first_not_of(static_cast<char>('a' + t)) != std::string::npos) ++wrong[t];
                spare_texts::give(std::move(text));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << t;
    spare_texts::release();
}

}  // namespace
}  // namespace sitelens::utils
