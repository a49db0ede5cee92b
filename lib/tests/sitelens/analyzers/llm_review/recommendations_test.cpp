// Recommendations from an answer: a JSON array of strings, else bullet lines.
#include "sitelens/analyzers/llm_review/recommendations.h"

#include <gtest/gtest.h>

namespace sitelens::analyzers::llm_review {
namespace {

TEST(Recommendations, JsonArrayOfStringsElseBulletLines) {
    using List = std::vector<std::string>;
    struct Case {
        std::string answer;
        List expected;
    };
    const Case cases[] = {
        {" \n[\"Add a title\", \"Use one h1\"]\n ", {"Add a title", "Use one h1"}},
        {"[]", {}},
        {"- first\n* second\nplain prose", {"first", "second"}},
        {"-* word", {"word"}},
        {"*- word", {"- word"}},
        {"---", {""}},
        {"  - indented\r\n\r\n1. numbered\n- last\n", {"indented", "last"}},
        {"[\"a\", 1]", {}},                                      // not all strings: lines, none bulleted
        {"```json\n[\"a\", \"b\"]\n```", {}},                    // fenced array is not an array
        {"[\n- inside a broken array\n", {"inside a broken array"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(recommendations_from_answer(c.answer), c.expected) << c.answer;
}

}  // namespace
}  // namespace sitelens::analyzers::llm_review
