// The attempt and the reading of replies. Every text here is part of what the review reports, so
// the texts of each outcome stay together in one table per provider. Keys travel only in request
// headers; a provider may still echo one back (a 401 that quotes the header, in any spelling), so
// every outside text is scrubbed of the key before anything logs, parses or returns it.
#include "sitelens/analyzers/llm_review/request_attempt.h"

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "api_keys/key_scrubber.h"
#include "sitelens/analyzers/llm_review/recommendations.h"
#include "sitelens/analyzers/llm_review/replies.h"
#include "sitelens/http/status.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/json/json_reader.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/log/facade.h"
#include "sitelens/utils/charset.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::llm_review {
namespace {

using Failure = retry::AttemptError<std::string>;

// These two helpers fix what the retry loop does with a failure: a transient one may be tried
// again while the time budget lasts, a permanent one ends the loop at once.
tl::unexpected<Failure> transient(std::string text) { return tl::unexpected(Failure::transient(std::move(text))); }
tl::unexpected<Failure> permanent(std::string text) { return tl::unexpected(Failure::permanent(std::move(text))); }

bool is_gemini(AiProvider provider) { return provider == AiProvider::Gemini; }

using api_keys::KeyScrubber;

// What an attempt returns keeps no key either: a reply may spell it in a way that only parsing
// (a JSON string inside the answer text) brings out.
AttemptOutcome scrubbed(const KeyScrubber& scrub, AttemptOutcome outcome) {
    // Only the text is rewritten; the transient or permanent kind stays as it was, so scrubbing
    // cannot change whether the attempt is repeated.
    if (!outcome) {
        outcome.error().error = scrub(std::move(outcome.error().error));
        return outcome;
    }
    // The recommendations are separate strings already extracted from the answer, so cleaning the
    // answer text alone would leave a key standing in them.
    outcome->raw_response = scrub(std::move(outcome->raw_response));
    for (auto& recommendation : outcome->recommendations) recommendation = scrub(std::move(recommendation));
    return outcome;
}

// The body as text in its declared charset, invalid sequences replaced; an error when the
// transfer broke or the body went past the cap.
Result<std::string> body_text(const http::Response& response) {
    // A broken transfer is reported ahead of truncation, and both come before decoding, so a
    // partial body is never handed on as if it were whole.
    if (response.body_error) return tl::unexpected(*response.body_error);
    if (response.truncated) {
        return fail(fmt::format("the response body is larger than {} bytes", http::DEFAULT_BODY_CAP));
    }
    // Without a Content-Type header, or when no charset can be taken from it, the body is read as
    // UTF-8.
    const auto content_type = response.header("content-type");
    const auto label = content_type ? charset::from_content_type(*content_type) : std::nullopt;
    if (!label) return utf8::decode_lossy(response.body);
    return charset::to_utf8(response.body, *label);
}

// The first `count` characters (not bytes) of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t count) {
    // `end` stays on a character boundary: each round takes one lead byte and then its
    // continuation bytes (10xxxxxx). For "é!" and a count of 1 it stops at 2, keeping both bytes
    // of "é"; text shorter than `count` is returned whole.
    std::size_t end = 0;
    while (end < text.size() && count > 0) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        --count;
    }
    return text.substr(0, end);
}

// The recommendations are taken first because the answer is moved into the result on the next
// line.
AttemptOutcome result_of(std::string answer) {
    auto recommendations = recommendations_from_answer(answer);
    return AnalysisResult{std::move(recommendations), std::move(answer)};
}

// Anthropic, OpenAI and DeepSeek: error replies found by text, then the typed reply.
AttemptOutcome read_reply(AiProvider provider, const std::string& body) {
    // Used for replies with a success status, so an error found here is permanent, whatever type
    // the provider gives it.
    const std::string_view name = profile(provider).name;
    // A cheap search decides whether to look for an error object. Quotes inside an answer arrive
    // escaped, as \"error\", and so do not match; a real member name or a whole string value does.
    if (body.find("\"error\"") != std::string::npos) {
        const auto value = json::read_value(body);
        if (!value) return permanent(fmt::format("{} API error: {}", name, body));
        // On a value that is not an object, find gives end(), so the lookup may precede the
        // is_object test. A match that is not a top-level error object with both members is
        // reported with the entire body.
        const auto error = value->find("error");
        if (!value->is_object() || error == value->end() || !error->is_object() || !error->contains("type") ||
            !error->contains("message")) {
            return permanent(fmt::format("{} API error: {}", name, body));
        }
        // A null or numeric type or message becomes "unknown", since get<std::string> would throw
        // on it.
        const auto text_of = [](const nlohmann::json& member) {
            return member.is_string() ? member.get<std::string>() : std::string("unknown");
        };
        return permanent(fmt::format("{} API error: {} - {}", name, text_of((*error)["type"]), text_of((*error)["message"])));
    }
    // The body is shown as compact JSON when the generic reader accepts it, meaning that only its
    // shape was wrong, and verbatim otherwise. Nothing is logged here, so the scrubbing of the
    // returned outcome covers the reader's error text.
    const auto parse_failure = [&](const Error& error) {
        const auto generic = json::read_value(body);
        return permanent(fmt::format("Failed to parse {} API response: {}. Raw response: {}", name, error.display(),
                                     generic ? json::dump(*generic) : body));
    };
    if (provider == AiProvider::Anthropic) {
        auto reply = read_anthropic_response(body);
        if (!reply) return parse_failure(reply.error());
        // Only a missing first element counts as empty; an element whose text is "" still goes on
        // to result_of.
        if (reply->content.empty()) return permanent(fmt::format("Empty response content from {} API", name));
        return result_of(std::move(reply->content.front().text));
    }
    auto reply = provider == AiProvider::OpenAI ? read_openai_response(body) : read_deepseek_response(body);
    if (!reply) return parse_failure(reply.error());
    if (reply->choices.empty()) return permanent(fmt::format("Empty response content from {} API", name));
    return result_of(std::move(reply->choices.front().message.content));
}

// Unlike read_reply, this function logs its failures. Texts that parsing has decoded are therefore
// scrubbed here, before the log call, and not left to the caller's final pass.
AttemptOutcome read_gemini_reply(const std::string& body, const KeyScrubber& scrub) {
    const std::string_view target = profile(AiProvider::Gemini).log_target;
    auto reply = read_gemini_response(body);
    if (!reply) {
        // The reader's error can quote a decoded string value, and decoding may bring out a key
        // that the raw body held in escaped form.
        const std::string error = scrub(reply.error().display());
        log::logf(log::Level::Error, target, "Failed to parse Gemini API response JSON: {}. Raw response: {}", error,
                  body);
        // The log gets the full body while the returned text is cut to 200 characters, counted so
        // that no multi-byte character is split.
        return permanent(fmt::format("Failed to parse Gemini API response: {}. Raw response snippet: {}", error,
                                     first_chars(body, 200)));
    }
    // An error object wins over any candidates in the same reply. It is permanent even if its code
    // is 429 or 503, because the retry choice rests on the HTTP status alone.
    if (const auto& error = reply->error) {
        const std::string status = scrub(error->status);
        const std::string message = scrub(error->message);
        log::logf(log::Level::Error, target, "Gemini API returned an error: Code {}, Status: {}, Message: {}", error->code,
                  status, message);
        return permanent(fmt::format("Gemini API error [{} {}]: {}", error->code, status, message));
    }
    // Each level down to the text is optional, so each is tested before it is dereferenced, and a
    // gap at any of them gives this same failure. Only the first part of the first candidate is
    // read.
    const auto empty = [] { return permanent("Empty or invalid content in Gemini API response"); };
    if (!reply->candidates || reply->candidates->empty()) return empty();
    auto& content = reply->candidates->front().content;
    if (!content || !content->parts || content->parts->empty()) return empty();
    auto& text = content->parts->front().text;
    if (!text) return empty();
    return result_of(std::move(*text));
}

}  // namespace

std::string status_display(int status) {
    const std::string_view phrase = http::reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

namespace {

// Control runs from sending, through the status, to the body: no response at all is transient, a
// failure status is sorted by its code, and a success status leads to the reply readers, whose
// failures are all permanent.
AttemptOutcome attempt_scrubbed(AiProvider provider, const http::Client& client, const PreparedRequest& prepared,
                                const KeyScrubber& scrub) {
    const ProviderProfile& provider_profile = profile(provider);
    const std::string_view name = provider_profile.name;
    const std::string_view target = provider_profile.log_target;

    http::Request request = http::Request::with(http::Method::Post, prepared.url);
    request.headers = prepared.headers;
    request.body = prepared.body;
    // Keeps the status usable when the body breaks off: a 503 with a broken body is still classed
    // as a server error, and body_text then reports the break.
    request.keep_response_on_body_error = true;
    const auto response = client.send(request);
    // Every failure to get a response is transient, whatever its cause; only the wording differs
    // for Gemini.
    if (!response) {
        const std::string error = scrub(response.error().display());
        if (is_gemini(provider)) {
            log::logf(log::Level::Warn, target, "HTTP request to Gemini API failed: {}. Retrying...", error);
            return transient(fmt::format("Failed to execute HTTP request to Gemini: {}", error));
        }
        log::logf(log::Level::Warn, target, "HTTP request failed: {}. Retrying...", error);
        return transient(fmt::format("Failed to execute HTTP request: {}", error));
    }

    if (!response->is_success()) {
        const auto text = body_text(*response);
        // An unreadable body costs only the detail in the text; the status below still decides the
        // kind.
        const std::string body = text ? scrub(*text) : std::string("Unable to read error response");
        const std::string status = status_display(response->status);
        const std::string failure = fmt::format("{} API error: Status {}, {}", name, status, body);
        if (response->status == 429) {
            log::logf(log::Level::Warn, target, "{} API rate limit hit (429). Retrying... Error: {}", name, body);
            return transient(failure);
        }
        // What falls through to the permanent return is every other non-success status, for
        // example 400, 401 or 404, where the same request is not sent again.
        if (response->status >= 500 && response->status <= 599) {
            log::logf(log::Level::Warn, target, "{} API server error ({}). Retrying... Error: {}", name, status, body);
            return transient(failure);
        }
        if (is_gemini(provider)) {
            log::logf(log::Level::Error, target, "Gemini API request failed with status {}: {}", status, body);
        }
        return permanent(failure);
    }

    const auto text = body_text(*response);
    // This text also introduces a broken transfer or an oversized body, as body_text reports those
    // too. After a success status none of them is retried.
    if (!text) {
        const std::string error = scrub(text.error().display());
        if (is_gemini(provider)) log::logf(log::Level::Error, target, "Failed to read Gemini API response body: {}", error);
        return permanent(fmt::format("Failed to parse response as UTF-8: {}", error));
    }
    // From here on only the scrubbed body is used, so the log entry and both readers see the same
    // cleaned text.
    const std::string body = scrub(*text);
    log::info_with_params(provider_profile.raw_response_key, {{"response", body}});
    return is_gemini(provider) ? read_gemini_reply(body, scrub) : read_reply(provider, body);
}

}  // namespace

AttemptOutcome attempt_request(AiProvider provider, const http::Client& client, const PreparedRequest& prepared) {
    // One scrubber serves both passes: inside the attempt for what is logged or parsed, and around
    // it for what parsing brings out afterwards.
    const KeyScrubber scrub(prepared.api_key);
    return scrubbed(scrub, attempt_scrubbed(provider, client, prepared, scrub));
}

}  // namespace sitelens::analyzers::llm_review
