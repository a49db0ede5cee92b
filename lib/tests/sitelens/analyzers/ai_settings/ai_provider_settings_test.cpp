// Provider settings: the prompt file read once at creation, blank keys, and the prompt template's
// fallback to the environment.
#include "sitelens/analyzers/ai_settings/ai_provider_settings.h"

#include <fstream>

#include <gtest/gtest.h>

#include "sitelens/i18n/i18n.h"
#include "sitelens/storage/temp_folder.h"
#include "sitelens/utils/env.h"
#include "support/log_capture.h"

namespace sitelens::analyzers::ai_settings {
namespace {

using test_support::LogCapture;

// Binary mode keeps the bytes as given, so a "\n" or an invalid UTF-8 byte reaches the file
// unchanged. The stream is a temporary that closes at the end of its statement, so the content is
// written out before the path is returned.
std::string write_file(const storage::testing::TempFolder& folder, const std::string& name, const std::string& content) {
    const std::string path = folder.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(AiProviderSettings, DefaultsPerProvider) {
    // Comparing the whole struct also pins the two optional values as unset, which the model-only
    // checks below do not.
    EXPECT_EQ(AiProviderSettings::defaults(AiProvider::Anthropic),
              (AiProviderSettings{"claude-haiku-4-5", std::nullopt, std::nullopt, AiProvider::Anthropic}));
    EXPECT_EQ(AiProviderSettings::defaults(AiProvider::OpenAI).model, "gpt-5.6-luna");
    EXPECT_EQ(AiProviderSettings::defaults(AiProvider::Gemini).model, "gemini-3.5-flash-lite");
    EXPECT_EQ(AiProviderSettings::defaults(AiProvider::DeepSeek).model, "deepseek-flash");
    // Pins the enumerator's number as well, so reordering the providers or inserting one before
    // this fails here.
    EXPECT_EQ(static_cast<int>(AiProvider::DeepSeek), 3);
}

TEST(AiProviderSettings, KeepsModelAndKeyAsGivenUnlessTheKeyIsBlank) {
    // Blankness only decides whether a key is dropped. A key with any other character keeps its
    // outer spaces, and an empty model stays empty until resolve_model() replaces it.
    const auto keyed = AiProviderSettings::from_config(AiProvider::OpenAI, std::string(" sk-1 "), "", std::nullopt);
    EXPECT_EQ(keyed.api_key, " sk-1 ");
    EXPECT_EQ(keyed.model, "");
    EXPECT_EQ(keyed.provider, AiProvider::OpenAI);
    EXPECT_EQ(AiProviderSettings::from_config(AiProvider::Gemini, std::string("   "), "m", std::nullopt).api_key, std::nullopt);
    // The three bytes are the UTF-8 form of U+3000, so the blank check has to know more than ASCII
    // white space.
    EXPECT_EQ(AiProviderSettings::from_config(AiProvider::Gemini, std::string("\xE3\x80\x80"), "m", std::nullopt).api_key,
              std::nullopt);  // an ideographic space is white space too
}

TEST(AiProviderSettings, ReadsThePromptFileOnce) {
    storage::testing::TempFolder folder;
    // Captures across the whole test, so the counts add up: none after the first three reads, two
    // at the end.
    LogCapture log;
    const std::string prompt = write_file(folder, "prompt.txt", "  Review {url}:\n{html_content}\n");
    EXPECT_EQ(AiProviderSettings::from_config(AiProvider::Anthropic, std::nullopt, "m", prompt).prompt_template,
              "  Review {url}:\n{html_content}\n");
    const std::string blank = write_file(folder, "blank.txt", " \n\t ");
    EXPECT_EQ(AiProviderSettings::from_config(AiProvider::Anthropic, std::nullopt, "m", blank).prompt_template, std::nullopt);
    // An empty path means no file was configured: no template, and no log line either.
    EXPECT_EQ(AiProviderSettings::from_config(AiProvider::Anthropic, std::nullopt, "m", std::string()).prompt_template,
              std::nullopt);
    EXPECT_TRUE(log.lines().empty());

    const std::string missing = folder.file("missing.txt");
    EXPECT_EQ(AiProviderSettings::from_config(AiProvider::DeepSeek, std::nullopt, "m", missing).prompt_template, std::nullopt);
    EXPECT_EQ(log.count(i18n::tf("log.error_reading_prompt_file",
                                 {{"analyzer", "DeepSeek"}, {"path", missing}, {"error", "No such file or directory"}})),
              1u);
    // In UTF-8 the byte E9 opens a three-byte sequence, but the file ends right after it, so the
    // content is not valid text and is refused as a whole.
    const std::string latin1 = write_file(folder, "latin1.txt", "caf\xE9");
    EXPECT_EQ(AiProviderSettings::from_config(AiProvider::Gemini, std::nullopt, "m", latin1).prompt_template, std::nullopt);
    EXPECT_EQ(log.count_containing("for Gemini at " + latin1), 1u);
    // One line for each failed file, and nothing more from the reads before them.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(AiProviderSettings, PromptTemplateFallsBackToTheEnvironment) {
    // The environment is shared by the whole process, so the test clears the variable before its
    // first check and again at the end.
    env::unset("DEEPSEEK_PROMPT");
    // Created once while the variable is unset, yet the later calls see each new value: the
    // variable is read on resolving, not on creation.
    const auto settings = AiProviderSettings::defaults(AiProvider::DeepSeek);
    EXPECT_EQ(settings.resolve_prompt_template(), std::nullopt);
    env::set("DEEPSEEK_PROMPT", "  ");
    EXPECT_EQ(settings.resolve_prompt_template(), "  ");  // only emptiness counts
    env::set("DEEPSEEK_PROMPT", "");
    EXPECT_EQ(settings.resolve_prompt_template(), std::nullopt);
    env::set("DEEPSEEK_PROMPT", "bad \xFF");
    EXPECT_EQ(settings.resolve_prompt_template(), std::nullopt);

    auto own = settings;
    own.prompt_template = "own";
    env::set("DEEPSEEK_PROMPT", "from env");
    EXPECT_EQ(own.resolve_prompt_template(), "own");
    env::unset("DEEPSEEK_PROMPT");
}

TEST(AiProviderSettings, ModelFallsBackToTheEnvironmentOnlyForTheDefaultOrEmptyModel) {
    struct Case {
        std::string model;
        std::optional<std::string> variable;
        std::string expected;
    };
    // The first two rows show the rule. The stored default gives way to the variable, while a
    // stored "claude-opus-4-1" is not the default and wins over "claude-sonnet-4-5". A default
    // model chosen on purpose cannot be told from one left alone.
    const Case cases[] = {
        {"claude-haiku-4-5", "claude-opus-4-1", "claude-opus-4-1"},
        {"claude-opus-4-1", "claude-sonnet-4-5", "claude-opus-4-1"},
        {"", std::nullopt, "claude-haiku-4-5"},
        {"", " claude-opus-4-1 ", " claude-opus-4-1 "},  // kept as stored
        {"", "   ", "claude-haiku-4-5"},                    // blank counts as unset
        {"", "bad \xFF", "claude-haiku-4-5"},              // not UTF-8 counts as unset
        {"claude-haiku-4-5", std::nullopt, "claude-haiku-4-5"},
    };
    // Each row sets or clears the variable itself, so no value carries over from the row before.
    for (const auto& c : cases) {
        if (c.variable) {
            env::set("ANTHROPIC_MODEL", *c.variable);
        } else {
            env::unset("ANTHROPIC_MODEL");
        }
        const AiProviderSettings settings{c.model, std::nullopt, std::nullopt, AiProvider::Anthropic};
        EXPECT_EQ(settings.resolve_model(), c.expected) << c.model;
    }
    env::unset("ANTHROPIC_MODEL");
}

TEST(AiProviderSettings, ApiKeyFromTheSettingsThenTheEnvironmentElseTheNamedError) {
    env::unset("GEMINI_API_KEY");
    // The blank key is already dropped here, which leaves resolve_api_key() only the environment
    // to turn to.
    const auto blank_key = AiProviderSettings::from_config(AiProvider::Gemini, std::string("   "), "m", std::nullopt);
    const auto missing = blank_key.resolve_api_key();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Gemini API key not configured and GEMINI_API_KEY is not set");

    env::set("GEMINI_API_KEY", " from-env ");
    EXPECT_EQ(blank_key.resolve_api_key().value(), " from-env ");
    // A blank variable counts as unset here, unlike the prompt variable, where only emptiness
    // does.
    env::set("GEMINI_API_KEY", " \t ");
    EXPECT_FALSE(blank_key.resolve_api_key());
    // The variable is still blank, so this key can only come from the settings.
    const auto own = AiProviderSettings::from_config(AiProvider::Gemini, std::string("own"), "m", std::nullopt);
    EXPECT_EQ(own.resolve_api_key().value(), "own");
    env::unset("GEMINI_API_KEY");

    env::unset("OPENAI_API_KEY");
    EXPECT_EQ(AiProviderSettings::defaults(AiProvider::OpenAI).resolve_api_key().error().display(),
              "OpenAI API key not configured and OPENAI_API_KEY is not set");
}

TEST(AiProviderSettings, BaseUrlIsTheProvidersPublicAddressUnlessSet) {
    // A value left in either variable would take the place of the public address.
    env::unset("ANTHROPIC_BASE_URL");
    env::unset("GEMINI_BASE_URL");
    EXPECT_EQ(AiProviderSettings::defaults(AiProvider::Anthropic).resolve_base_url(), "https://api.anthropic.com");
    EXPECT_EQ(AiProviderSettings::defaults(AiProvider::Gemini).resolve_base_url(),
              "https://generativelanguage.googleapis.com");
    auto local = AiProviderSettings::defaults(AiProvider::OpenAI);
    // The trailing slash is dropped on resolving; the stored value keeps it.
    local.base_url = "http://127.0.0.1:8080/";
    EXPECT_EQ(local.resolve_base_url(), "http://127.0.0.1:8080");
    env::set("OPENAI_BASE_URL", "http://127.0.0.1:9090");
    EXPECT_EQ(local.resolve_base_url(), "http://127.0.0.1:8080");  // the setting first
    EXPECT_EQ(AiProviderSettings::defaults(AiProvider::OpenAI).resolve_base_url(), "http://127.0.0.1:9090");
    env::unset("OPENAI_BASE_URL");
}

TEST(AiProviderSettings, APromptFileLargerThanAnyProviderTakesIsRefused) {
    storage::testing::TempFolder folder;
    LogCapture log;
    // Plain ASCII, so size is the only ground for refusal: 2,000,000 bytes against a limit of
    // 1,048,576. The file is refused outright, not cut to the limit.
    const std::string huge = write_file(folder, "huge.txt", std::string(2'000'000, 'x'));
    EXPECT_EQ(AiProviderSettings::from_config(AiProvider::OpenAI, std::nullopt, "m", huge).prompt_template, std::nullopt);
    EXPECT_EQ(log.count_containing("for OpenAI at " + huge + ": the file is larger than 1048576 bytes"), 1u);
}

}  // namespace
}  // namespace sitelens::analyzers::ai_settings
