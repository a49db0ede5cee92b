// Provider settings: the constant table of the four providers, reading the custom prompt file once
// per crawl, and the prompt-template fallback to the environment.
#include "sitelens/analyzers/ai_settings/ai_provider_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/log.h"
#include "sitelens/types/error.h"
#include "sitelens/utils/env.h"
#include "sitelens/utils/unicode.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::ai_settings {

namespace {

// The views point at string literals, so they stay valid for the whole program and can be returned
// by value.
struct ProviderRow {
    std::string_view display_name;
    std::string_view env_prefix;
    std::string_view default_model;
};

// The enumerator's numeric value is the index, so the rows must stay in the enumerators' order.
// The modulo keeps an out-of-range value inside the table: 5 would select row 1. It has to change
// together with the number of rows.
const ProviderRow& row(AiProvider provider) {
    static constexpr ProviderRow ROWS[] = {
        {"Anthropic", "ANTHROPIC", "claude-haiku-4-5"},
        {"OpenAI", "OPENAI", "gpt-5.6-luna"},
        {"Gemini", "GEMINI", "gemini-3.5-flash-lite"},
        {"DeepSeek", "DEEPSEEK", "deepseek-flash"},
    };
    return ROWS[static_cast<std::size_t>(provider) % 4];
}

// Empty after trimming Unicode white space.
bool is_blank(std::string_view text) { return utf8::is_valid(text) && unicode::trim_white_space(text).empty(); }

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads in blocks until one comes back short. A file of 10000 bytes takes two reads, 8192 and then
// 1808; one of exactly 8192 bytes needs a second read that returns 0.
Result<std::string> read_utf8_file(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(std::strerror(errno));
    std::string content;
    char buffer[8192];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    // A short read means either end of file or an error, and only ferror tells them apart.
    if (std::ferror(file.get())) return fail(std::strerror(errno));
    // Validated as a whole, since a multi-byte character may straddle two blocks.
    if (!utf8::is_valid(content)) return fail("stream did not contain valid UTF-8");
    return content;
}

}  // namespace

std::string_view display_name(AiProvider provider) { return row(provider).display_name; }
std::string_view env_prefix(AiProvider provider) { return row(provider).env_prefix; }
std::string_view default_model(AiProvider provider) { return row(provider).default_model; }

AiProviderSettings AiProviderSettings::defaults(AiProvider provider) {
    return AiProviderSettings{std::string(default_model(provider)), std::nullopt, std::nullopt, provider};
}

AiProviderSettings AiProviderSettings::from_config(AiProvider provider, const std::optional<std::string>& api_key,
                                                   const std::string& model,
                                                   const std::optional<std::string>& prompt_file) {
    AiProviderSettings settings{model, std::nullopt, std::nullopt, provider};
    if (prompt_file && !prompt_file->empty()) {
        auto content = read_utf8_file(*prompt_file);
        if (!content) {
            // An unreadable file is not fatal: the template stays unset, so
            // resolve_prompt_template turns to the environment.
            log::warn_with_params("log.error_reading_prompt_file", {{"analyzer", std::string(display_name(provider))},
                                                                    {"path", *prompt_file},
                                                                    {"error", content.error().display()}});
        } else if (!is_blank(*content)) {
            // Stored untrimmed; the blank test only decides whether the file counts as a template.
            settings.prompt_template = std::move(*content);
        }
    }
    // A key of nothing but white space counts as absent.
    if (api_key && !is_blank(*api_key)) settings.api_key = api_key;
    return settings;
}

std::optional<std::string> AiProviderSettings::resolve_prompt_template() const {
    // A template from the file wins over the environment.
    if (prompt_template) return prompt_template;
    // The name is built from the provider's prefix, for example OPENAI_PROMPT, and looked up again
    // on each call that gets here.
    auto value = env::get(std::string(env_prefix(provider)) + "_PROMPT");
    if (!value || value->empty() || !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

}  // namespace sitelens::analyzers::ai_settings
