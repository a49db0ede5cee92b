// Provider settings: the constant table of the four providers, reading the custom prompt file once
// per crawl, and the prompt-template fallback to the environment.
#include "sitelens/analyzers/ai_settings/ai_provider_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/log.h"
#include "sitelens/types/error.h"
#include "sitelens/utils/env.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::ai_settings {

namespace {

// The views point at string literals, which live as long as the program, so the accessors below
// can hand them out without copying.
struct ProviderRow {
    std::string_view display_name;
    std::string_view env_prefix;
    std::string_view default_model;
    std::string_view base_url;
};

const ProviderRow& row(AiProvider provider) {
    static constexpr ProviderRow ROWS[] = {
        {"Anthropic", "ANTHROPIC", "claude-haiku-4-5", "https://api.anthropic.com"},
        {"OpenAI", "OPENAI", "gpt-5.6-luna", "https://api.openai.com"},
        {"Gemini", "GEMINI", "gemini-3.5-flash-lite", "https://generativelanguage.googleapis.com"},
        {"DeepSeek", "DEEPSEEK", "deepseek-flash", "https://api.deepseek.com"},
    };
    // The rows must stand in the order of the enum's values: Gemini is 2 and takes the third row.
    // The modulo keeps an out-of-range value inside the table (5 gives row 1), so a fifth provider
    // needs both a row and a new divisor.
    return ROWS[static_cast<std::size_t>(provider) % 4];
}

// Empty after trimming Unicode white space.
bool is_blank(std::string_view text) { return utf8::is_valid(text) && unicode::trim_white_space(text).empty(); }

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A prompt travels with every page to every enabled provider, so a file far larger than any
// provider accepts is refused like an unreadable one instead of being sent page after page.
constexpr std::size_t MAX_PROMPT_FILE_BYTES = 1'048'576;

Result<std::string> read_utf8_file(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(std::strerror(errno));
    std::string content;
    char buffer[8192];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, got);
        // Tested after each chunk, so a huge file is given up at most one buffer past the limit; a
        // file of exactly 1,048,576 bytes still passes.
        if (content.size() > MAX_PROMPT_FILE_BYTES) {
            return fail(fmt::format("the file is larger than {} bytes", MAX_PROMPT_FILE_BYTES));
        }
        // A short read means either end of file or an error; ferror after the loop tells the two
        // apart.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return fail(std::strerror(errno));
    // Checked on the whole content, since a multi-byte character may be split between two chunks.
    if (!utf8::is_valid(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

}  // namespace

std::string_view display_name(AiProvider provider) { return row(provider).display_name; }
std::string_view env_prefix(AiProvider provider) { return row(provider).env_prefix; }
std::string_view default_model(AiProvider provider) { return row(provider).default_model; }
std::string_view default_base_url(AiProvider provider) { return row(provider).base_url; }

// base_url is left to its empty default, so resolve_base_url still consults the environment for
// these settings.
AiProviderSettings AiProviderSettings::defaults(AiProvider provider) {
    return AiProviderSettings{std::string(default_model(provider)), std::nullopt, std::nullopt, provider};
}

AiProviderSettings AiProviderSettings::from_config(AiProvider provider, const std::optional<std::string>& api_key,
                                                   const std::string& model,
                                                   const std::optional<std::string>& prompt_file) {
    AiProviderSettings settings{model, std::nullopt, std::nullopt, provider};
    if (prompt_file && !prompt_file->empty()) {
        auto content = read_utf8_file(*prompt_file);
        // The failure ends here as a warning: prompt_template stays unset, and
        // resolve_prompt_template later turns to the environment.
        if (!content) {
            log::warn_with_params("log.error_reading_prompt_file", {{"analyzer", std::string(display_name(provider))},
                                                                    {"path", *prompt_file},
                                                                    {"error", content.error().display()}});
        } else if (!is_blank(*content)) {
            settings.prompt_template = std::move(*content);
        }
    }
    if (api_key && !is_blank(*api_key)) settings.api_key = api_key;
    return settings;
}

namespace {

// A variable that is set, valid UTF-8 and not blank, as stored.
std::optional<std::string> non_blank_variable(AiProvider provider, std::string_view suffix) {
    auto value = env::get(std::string(env_prefix(provider)) + std::string(suffix));
    // The validity test is needed beside is_blank, which answers false for invalid UTF-8 and would
    // let such a value through.
    if (!value || !utf8::is_valid(*value) || is_blank(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::string AiProviderSettings::resolve_model() const {
    // A configured default counts as no choice: with "claude-haiku-4-5" configured and
    // ANTHROPIC_MODEL set to "m", the result is "m"; any other configured model wins over the
    // variable.
    if (!model.empty() && model != default_model(provider)) return model;
    if (auto from_environment = non_blank_variable(provider, "_MODEL")) return std::move(*from_environment);
    return std::string(default_model(provider));
}

Result<std::string> AiProviderSettings::resolve_api_key() const {
    // No blank test here: from_config stores a key only after making it.
    if (api_key) return *api_key;
    if (auto from_environment = non_blank_variable(provider, "_API_KEY")) return std::move(*from_environment);
    return fail(fmt::format("{} API key not configured and {}_API_KEY is not set", display_name(provider),
                            env_prefix(provider)));
}

std::string AiProviderSettings::resolve_base_url() const {
    std::string url = base_url;
    if (url.empty()) url = non_blank_variable(provider, "_BASE_URL").value_or(std::string(default_base_url(provider)));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::optional<std::string> AiProviderSettings::resolve_prompt_template() const {
    if (prompt_template) return prompt_template;
    // Read directly, because non_blank_variable would turn away a template of white space alone.
    auto value = env::get(std::string(env_prefix(provider)) + "_PROMPT");
    if (!value || value->empty() || !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

}  // namespace sitelens::analyzers::ai_settings
