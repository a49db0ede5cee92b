// Word and character counts of the AI-readiness checks, with ASCII and other White_Space.
#include "sitelens/ai_readiness/text_units.h"

#include <gtest/gtest.h>

#include <string_view>

namespace sitelens::ai_readiness::text_units {
namespace {

TEST(TextUnits, WordsAreRunsBetweenWhiteSpaceAndTheBoundedCountStopsAtItsLimit) {
    const struct {
        std::string_view text;
        std::size_t words;
    } cases[] = {
        {"", 0}, {" \t\n", 0}, {"a", 1}, {"a  b\nc", 3}, {"don't stop", 2}, {"x\u00A0y\u3000z", 3}, {"\xff \xfe", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(word_count(c.text), c.words) << c.text;
        for (std::size_t limit = 0; limit <= 4; ++limit) {
            EXPECT_EQ(word_count_up_to(c.text, limit), std::min(limit, c.words)) << c.text << " " << limit;
        }
    }
    EXPECT_EQ(collapsed_chars("  a \n b\u00A0 "), 3u);
}

}  // namespace
}  // namespace sitelens::ai_readiness::text_units
