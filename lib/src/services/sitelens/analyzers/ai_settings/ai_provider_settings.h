// What one hosted language-model provider needs for the page review: model, API key, custom prompt
// template and which provider it is. Built once per crawl from the crawl configuration; the
// environment variables are read again at every resolve, so a change during a crawl reaches the
// pages analysed after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/types/error.h"

namespace sitelens::analyzers::ai_settings {

enum class AiProvider : std::uint8_t { Anthropic = 0, OpenAI = 1, Gemini = 2, DeepSeek = 3 };

// "Anthropic", "OpenAI", "Gemini", "DeepSeek".
std::string_view display_name(AiProvider provider);
// "ANTHROPIC", "OPENAI", "GEMINI", "DEEPSEEK": the prefix of the provider's variables.
std::string_view env_prefix(AiProvider provider);
std::string_view default_model(AiProvider provider);
// The provider's public API address, where its endpoint paths are appended.
std::string_view default_base_url(AiProvider provider);

struct AiProviderSettings {
    // As configured; may be empty, never trimmed.
    std::string model;
    // Present only when the configured key is not blank; kept as given.
    std::optional<std::string> api_key;
    // The whole prompt file, when it could be read and is not blank; kept as read.
    std::optional<std::string> prompt_template;
    AiProvider provider = AiProvider::Anthropic;
    // Where requests go; empty means <PREFIX>_BASE_URL, else the provider's public address. Tests
    // and users point it elsewhere (a stand-in, a gateway).
    std::string base_url{};

    // The settings of a provider whose use switch is off: default model, no key, no template.
    static AiProviderSettings defaults(AiProvider provider);

    // Reads the prompt file (when a non-empty path is given); a file that cannot be read as UTF-8
    // logs `log.error_reading_prompt_file` and gives no template. Never fails.
    static AiProviderSettings from_config(AiProvider provider, const std::optional<std::string>& api_key,
                                          const std::string& model, const std::optional<std::string>& prompt_file);

    // The configured model unless it is empty or the provider's default; then <PREFIX>_MODEL when
    // set and not blank (kept as stored), else the default model.
    std::string resolve_model() const;
    // The configured key, else <PREFIX>_API_KEY when set and not blank; otherwise the error
    // "<Name> API key not configured and <PREFIX>_API_KEY is not set".
    Result<std::string> resolve_api_key() const;
    // base_url, else <PREFIX>_BASE_URL when set and not blank, else the provider's public address;
    // never with a trailing "/".
    std::string resolve_base_url() const;

    // The own template, else <PREFIX>_PROMPT when set, valid UTF-8 and not empty (white space alone
    // counts as a template), else none.
    std::optional<std::string> resolve_prompt_template() const;

    bool operator==(const AiProviderSettings&) const = default;
};

}  // namespace sitelens::analyzers::ai_settings
