// What sets the four providers' reviews apart: prompt key, HTML limit, endpoint, headers, log
// target and the texts of their attempts. Everything else is one design told once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sitelens/analyzers/ai_settings/ai_provider_settings.h"

namespace sitelens::analyzers::llm_review {

using ai_settings::AiProvider;

struct ProviderProfile {
    AiProvider provider;
    std::string_view name;
    std::string_view prompt_key;
    // Longest serialised page sent whole, in bytes.
    std::size_t html_limit;
    std::string_view key_header;
    // Put before the key in its header ("Bearer ").
    std::string_view key_prefix;
    std::vector<std::pair<std::string_view, std::string_view>> further_headers;
    std::string_view raw_response_key;
    std::string_view log_target;
};

const ProviderProfile& profile(AiProvider provider);

// The endpoint under `base_url`. The Gemini model forms a path segment, so it is percent-encoded
// as one: a model name cannot reach another path or add a query.
std::string endpoint_url(AiProvider provider, std::string_view base_url, std::string_view model);

// Every byte a horizontal tab or at least 32 and not 127.
bool is_valid_header_value(std::string_view value);

}  // namespace sitelens::analyzers::llm_review
