// Tests of TextProcessor: address stripping, word cutting, lower-casing and the eight token tests,
// and n-gram windows.
#include "sitelens/semantic/text_processor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sitelens::semantic {
namespace {

using Tokens = std::vector<std::string>;

TEST(TextProcessorScratch, LargeText) {
    std::string text;
    for (int i = 0; i < 450000; ++i) text += "word" + std::to_string(i % 10) + " alpha.beta gamma ";
    text += " someone@example.org https://x.y/z node.js tail";
    const TextProcessor processor;
    const auto tokens = processor.tokenize(text);
    ASSERT_GE(tokens.size(), 3u);
    EXPECT_EQ(tokens.back(), "tail");
    EXPECT_EQ(tokens[tokens.size() - 2], "gamma");
}

}  // namespace
}  // namespace sitelens::semantic
