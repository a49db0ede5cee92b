// Output-token limits: key normalisation, the listed models and the fallback with its warning.
#include "sitelens/analyzers/llm_review/model_limits.h"

#include <gtest/gtest.h>

#include "sitelens/i18n/i18n.h"
#include "support/log_capture.h"

namespace sitelens::analyzers::llm_review {
namespace {

// Names are lower-cased, trimmed, and each run of spaces or tabs becomes one hyphen, so `  GPT \t
// 4o  ` gives gpt-4o. The `(Deprecated)` suffix goes together with the space before it and leaves
// no trailing hyphen.
TEST(ModelLimits, NormalizedKeys) {
    EXPECT_EQ(normalize_model_key("GPT-5 pro"), "gpt-5-pro");
    EXPECT_EQ(normalize_model_key("GPT-4o mini Search Preview"), "gpt-4o-mini-search-preview");
    EXPECT_EQ(normalize_model_key("o1-mini (Deprecated)"), "o1-mini");
    EXPECT_EQ(normalize_model_key("GPT-3.5 Turbo"), "gpt-3.5-turbo");
    EXPECT_EQ(normalize_model_key("  GPT \t 4o  "), "gpt-4o");
}

// The flag chooses between max_completion_tokens and max_tokens, and it does not follow from the
// model family: gpt-5 has it set, gpt-5-codex does not.
TEST(ModelLimits, OpenAiLimitsAndTheirMember) {
    struct Case {
        const char* model;
        std::uint32_t limit;
        bool completion;
    };
    const Case cases[] = {
        {"GPT-5", 128000, true},      {"gpt-4o", 16384, false}, {"gpt-5-codex", 128000, false},
        {"o1-mini", 65536, false},    {"GPT 4o", 16384, false}, {"gpt-5-nano", 32768, true},
        {"codex-mini-latest", 32768, false},
    };
    test_support::LogCapture log;
    for (const auto& c : cases) {
        const auto limit = openai_token_limit(c.model);
        EXPECT_EQ(limit.max_tokens, c.limit) << c.model;
        EXPECT_EQ(limit.use_max_completion_tokens, c.completion) << c.model;
    }
    // An empty log shows that the values came from the table and not from the fallback.
    EXPECT_TRUE(log.lines().empty());
}

TEST(ModelLimits, UnlistedModelsFallBackTo4096WithAWarningEveryTime) {
    test_support::LogCapture log;
    const auto openai = openai_token_limit("gpt-9 ultra");
    EXPECT_EQ(openai.max_tokens, 4096u);
    EXPECT_TRUE(openai.use_max_completion_tokens);
    openai_token_limit("gpt-9 ultra");
    // The expected line is built by the same message lookup, so its wording is not fixed here. Two
    // calls with one name must give two warnings.
    EXPECT_EQ(log.count(i18n::tf("openai.model_limit_unknown", {{"model", "gpt-9 ultra"}})), 2u);

    EXPECT_EQ(anthropic_max_tokens("Claude-Haiku-4-5"), 64000u);
    EXPECT_EQ(anthropic_max_tokens("claude-3-haiku-20240307"), 4096u);
    // This lookup ignores case but does not trim, so the trailing space makes a listed name
    // unknown.
    EXPECT_EQ(anthropic_max_tokens("claude-haiku-4-5 "), 4096u);
    EXPECT_EQ(log.count(i18n::tf("anthropic.model_limit_unknown", {{"model", "claude-haiku-4-5 "}})), 1u);
    // The listed limit of this model equals the fallback, 4096, so only the missing warning proves
    // that it was found.
    EXPECT_EQ(log.count(i18n::tf("anthropic.model_limit_unknown", {{"model", "claude-3-haiku-20240307"}})), 0u);
}

}  // namespace
}  // namespace sitelens::analyzers::llm_review
