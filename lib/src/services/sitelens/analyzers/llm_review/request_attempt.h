// One attempt of a review: send the prepared request once, classify the outcome for the retry
// loop (429 and 5xx transient, other failures permanent) and read a successful reply into the
// review result.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "sitelens/analyzers/llm_review/provider_profile.h"
#include "sitelens/analyzers/llm_review/retry.h"
#include "sitelens/analyzers/llm_review/wire_format.h"
#include "sitelens/http/client.h"

namespace sitelens::analyzers::llm_review {

using AttemptOutcome = tl::expected<AnalysisResult, retry::AttemptError<std::string>>;

struct PreparedRequest {
    std::string url;
    // Key header first, then the provider's further headers.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Shown as "***" in every text an attempt logs or returns, whatever the provider echoes.
    std::string api_key;
};

// Sends a fresh copy of the request's parts; keeps nothing between calls. No text it logs or
// returns holds the request's key.
AttemptOutcome attempt_request(AiProvider provider, const http::Client& client, const PreparedRequest& request);

// "503 Service Unavailable"; a code without a standard phrase shows "<unknown status code>".
std::string status_display(int status);

}  // namespace sitelens::analyzers::llm_review
