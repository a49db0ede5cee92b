// Tests of the DevTools message repair that lets page text with broken UTF-16 through the strict
// JSON reader. The protocol itself is exercised against a real browser in browser_test.cpp.
#include "sitelens/spa_renderer/devtools_connection.h"

#include <gtest/gtest.h>

namespace sitelens::spa_renderer {
namespace {

TEST(DevToolsConnection, LoneSurrogateEscapesBecomeReplacementCharacters) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"v":"a\ud800b"})", R"({"v":"a\ufffdb"})"},
        {R"({"v":"\uDBFF"})", R"({"v":"\ufffd"})"},
        {R"({"v":"\udc00x"})", R"({"v":"\ufffdx"})"},
        {R"({"v":"\ud83d\ude00"})", R"({"v":"\ud83d\ude00"})"},                  // a pair stays
        {R"({"v":"\ud800\ud83d\ude00"})", R"({"v":"\ufffd\ud83d\ude00"})"},      // lone, then a pair
        {R"({"v":"\ud83d\ud83d"})", R"({"v":"\ufffd\ufffd"})"},
        {R"({"v":"\\ud800"})", R"({"v":"\\ud800"})"},                            // an escaped backslash
        {R"({"v":"\u00e9\n\"\ud800"})", R"({"v":"\u00e9\n\"\ufffd"})"},
        {R"({"v":"\ud8"})", R"({"v":"\ud8"})"},                                  // too short to be one
    };
    for (const auto& c : cases) {
        std::string text = c.input;
        replace_lone_surrogate_escapes(text);
        EXPECT_EQ(text, c.expected) << c.input;
    }
    std::string repaired = R"({"v":"a\ud800b"})";
    replace_lone_surrogate_escapes(repaired);
    const auto parsed = nlohmann::json::parse(repaired, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed["v"].get<std::string>(), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace sitelens::spa_renderer
