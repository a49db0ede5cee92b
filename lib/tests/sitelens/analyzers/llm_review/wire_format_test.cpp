// Request bodies byte for byte, and the stored form of a review result.
#include "sitelens/analyzers/llm_review/wire_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::analyzers::llm_review {
namespace {

// Compares whole request bodies as text, so member order, spacing and escaping all count, where
// comparing parsed JSON would hide such changes. The prompt passes through each builder as a plain
// string and must come out escaped.
TEST(ProviderRequests, MembersInDeclaredOrderAsCompactJson) {
    EXPECT_EQ(anthropic_request("claude-haiku-4-5", 64000, "Review <p>\"x\"</p>"),
              R"({"model":"claude-haiku-4-5","max_tokens":64000,"messages":[{"role":"user","content":[{"type":"text","text":"Review <p>\"x\"</p>"}]}]})");
    // The flag beside the limit picks the member name: true writes max_completion_tokens, false
    // writes max_tokens.
    EXPECT_EQ(openai_request("gpt-5", {128000, true}, "p"),
              R"({"model":"gpt-5","max_completion_tokens":128000,"messages":[{"role":"user","content":"p"}]})");
    EXPECT_EQ(openai_request("gpt-4o", {16384, false}, "p"),
              R"({"model":"gpt-4o","max_tokens":16384,"messages":[{"role":"user","content":"p"}]})");
    // The prompt holds a real newline, while the raw literal expects the two characters backslash
    // and n.
    EXPECT_EQ(deepseek_request("deepseek-flash", "line\nbreak"),
              R"({"model":"deepseek-flash","max_tokens":1024,"messages":[{"role":"user","content":"line\nbreak"}]})");
    EXPECT_EQ(gemini_request("p"), R"({"contents":[{"parts":[{"text":"p"}]}]})");
}

TEST(ProviderRequests, InvalidUtf8InThePromptIsReplacedNotFatal) {
    // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(gemini_request("caf\xE9"), "{\"contents\":[{\"parts\":[{\"text\":\"caf\xEF\xBF\xBD\"}]}]}");
}

TEST(ReviewResult, StoredAsRecommendationsThenRawResponse) {
    const AnalysisResult result{{"Add a title", "Shorten the description"}, "[\"Add a title\"]"};
    // The raw response stays a string with its quotes escaped, even though its text is itself
    // JSON.
    EXPECT_EQ(json::dump(to_ordered_json(result)),
              R"({"recommendations":["Add a title","Shorten the description"],"raw_response":"[\"Add a title\"]"})");
    // Empty members are written out, not dropped.
    EXPECT_EQ(json::dump(to_ordered_json(AnalysisResult{})), R"({"recommendations":[],"raw_response":""})");
}

}  // namespace
}  // namespace sitelens::analyzers::llm_review
