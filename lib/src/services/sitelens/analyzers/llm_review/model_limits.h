// Output-token limits per model: two tables embedded as CSV text (OpenAI models, Anthropic
// models), each read once on first use. A model that is not listed gets 4096 tokens and a
// warning on every lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sitelens/analyzers/llm_review/wire_format.h"

namespace sitelens::analyzers::llm_review {

inline constexpr std::uint32_t FALLBACK_MAX_TOKENS = 4096;

// The part before the first "(", trimmed, lower-cased, with runs of white space turned into "-":
// "o1-mini (Deprecated)" gives "o1-mini", "GPT-4o mini" gives "gpt-4o-mini".
std::string normalize_model_key(std::string_view name);

// The OpenAI table's limit and member for the model; an unlisted model logs
// `openai.model_limit_unknown` and gets 4096 as max_completion_tokens.
TokenLimit openai_token_limit(std::string_view model);

// The Anthropic table's limit for the lower-cased model; an unlisted model logs
// `anthropic.model_limit_unknown` and gets 4096.
std::uint32_t anthropic_max_tokens(std::string_view model);

}  // namespace sitelens::analyzers::llm_review
