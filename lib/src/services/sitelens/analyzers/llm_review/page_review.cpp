// The review: prompt, worker thread, request building and the retry run. The worker owns copies
// of everything it sends, so the caller's document and settings are never shared with it.
#include "sitelens/analyzers/llm_review/page_review.h"

#include <exception>
#include <future>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "sitelens/analyzers/llm_review/model_limits.h"
#include "sitelens/analyzers/llm_review/provider_profile.h"
#include "sitelens/analyzers/llm_review/request_attempt.h"
#include "sitelens/http/client.h"
#include "sitelens/http/ip_address.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/log/facade.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::analyzers::llm_review {
namespace {

using Message = std::variant<AnalysisResult, std::string>;

std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
        out.append(text.substr(from, at - from));
        out.append(value);
        // The search resumes behind the placeholder in the source text, not in the output, so an
        // inserted value that contains the placeholder cannot cause another replacement.
        from = at + placeholder.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string prompt_locale(std::string_view log_target) {
    if (const auto catalogue = i18n::I18n::get_instance()) return catalogue->locale();
    log::record(log::Level::Warn, log_target, "I18n instance not found, defaulting locale to 'en' for prompt.");
    return "en";
}

// Only Anthropic and OpenAI requests take a limit from the tables. The Gemini body is built
// without the model, because endpoint_url puts it in the path.
std::string request_body(AiProvider provider, const std::string& model, const std::string& prompt) {
    switch (provider) {
        case AiProvider::Anthropic: return anthropic_request(model, anthropic_max_tokens(model), prompt);
        case AiProvider::OpenAI: return openai_request(model, openai_token_limit(model), prompt);
        case AiProvider::DeepSeek: return deepseek_request(model, prompt);
        case AiProvider::Gemini: return gemini_request(prompt);
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

bool is_loopback(const url::Url& url) {
    if (const auto v4 = url.ipv4()) return (*v4 >> 24) == 127;
    if (const auto v6 = url.ipv6()) return *v6 == http::Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1};
    return url.domain() == "localhost";
}

// A key travels only where nobody on the way can read it: over https, or over plain http to a
// stand-in on this machine.
Result<void> check_key_transport(AiProvider provider, const std::string& base_url) {
    // A URL that does not parse fails both tests below and is refused like a plain http address of
    // another host.
    const auto parsed = url::parse(base_url);
    if (parsed && parsed->scheme() == "https") return {};
    if (parsed && parsed->scheme() == "http" && is_loopback(*parsed)) return {};
    // The base URL may carry a password in its user part, so it is masked before it enters an
    // error text.
    return fail(fmt::format("{} base URL {} is refused: the API key is sent only over https (plain http only to a "
                            "loopback address)",
                            ai_settings::display_name(provider), redact::mask_url_passwords(base_url)));
}

// Everything is held by value because the thread is detached and must not depend on the lifetime
// of the analyzer or of the caller's arguments.
struct WorkerInput {
    AiProvider provider;
    std::string model;
    std::string prompt;
    std::string api_key;
    std::string base_url;
    ReviewTiming timing;
};

// Runs on the worker thread and gives either the result or a finished error text; analyze_page
// turns the text into an Error. URL, body and headers are built once and reused by each attempt.
Message run_worker(const WorkerInput& input) {
    const ProviderProfile& provider_profile = profile(input.provider);
    PreparedRequest request;
    request.url = endpoint_url(input.provider, input.base_url, input.model);
    request.body = request_body(input.provider, input.model, input.prompt);
    request.api_key = input.api_key;

    http::ClientOptions options;
    options.timeout = input.timing.attempt_timeout;
    // A provider that redirects is answered as a failure: a key is never carried to another host.
    options.redirects = http::RedirectPolicy::none();
    // The attempts of one review run one after another, so a single pooled connection is enough.
    options.pool_size = 1;
    auto client = http::Client::build(std::move(options));
    if (!client) return fmt::format("Failed to create HTTP client: {}", client.error().display());

    const std::string key_value = std::string(provider_profile.key_prefix) + input.api_key;
    // The prefix and key are checked together, before any request is made, so a key with a line
    // break in it ends the review without an attempt.
    if (!is_valid_header_value(key_value)) return std::string("Failed to create API key header");
    request.headers.emplace_back(std::string(provider_profile.key_header), key_value);
    for (const auto& [name, value] : provider_profile.further_headers) request.headers.emplace_back(name, value);

    // The lambda borrows the client and request from this frame, which is sound because the retry
    // loop hands back its outcome before the function returns.
    auto outcome = retry::retry(
        input.timing.policy, [&] { return attempt_request(input.provider, *client, request); }, input.timing.waiting);
    if (outcome) return std::move(*outcome);
    // An error that is still transient here means the retries ran out; any other kind is reported
    // as permanent.
    if (outcome.error().is_transient()) return "Transient error after retries: " + outcome.error().error;
    return "Permanent error: " + outcome.error().error;
}

}  // namespace

std::string cut_page_html(std::string html, std::size_t limit) {
    if (html.size() <= limit) return html;
    // Cutting at a character boundary keeps a multi-byte UTF-8 character from being split. The
    // marker's 28 bytes come on top of the limit, so a page cut at 50,000 bytes can reach 50,028.
    html.resize(utf8::truncate(html, limit).size());
    html += TRUNCATION_MARKER;
    return html;
}

std::string fill_prompt(std::string_view prompt_template, std::string_view page_url, std::string_view html) {
    // The URL goes in first, so a literal "{url}" inside the page's HTML stays as it is. With the
    // passes swapped, page content would be rewritten.
    return replace_all(replace_all(prompt_template, "{url}", page_url), "{html_content}", html);
}

Result<ProviderAnalyzer> ProviderAnalyzer::create(const ai_settings::AiProviderSettings& settings, ReviewTiming timing) {
    auto key = settings.resolve_api_key();
    if (!key) return tl::unexpected(key.error());
    ProviderAnalyzer analyzer;
    analyzer.provider = settings.provider;
    analyzer.api_key = std::move(*key);
    analyzer.model = settings.resolve_model();
    analyzer.prompt_template = settings.resolve_prompt_template();
    analyzer.base_url = settings.resolve_base_url();
    // Checked at creation, so create returns no analyzer whose base URL fails the transport rule,
    // and analyze_page does not test it again.
    if (auto allowed = check_key_transport(settings.provider, analyzer.base_url); !allowed) {
        return tl::unexpected(allowed.error());
    }
    analyzer.timing = std::move(timing);
    return analyzer;
}

std::string ProviderAnalyzer::build_prompt(const html::Document& document, std::string_view page_url) const {
    const ProviderProfile& provider_profile = profile(provider);
    const std::string html = cut_page_html(document.html_serialize(), provider_profile.html_limit);
    const std::string locale = prompt_locale(provider_profile.log_target);
    // A template from the settings is used as it stands, without the language sentence; only the
    // translated default prompt gets it. Placeholders are filled in either case.
    const std::string text =
        prompt_template ? *prompt_template
                        : fmt::format("{} Please respond ONLY in the language with locale code: {}.",
                                      i18n::t(provider_profile.prompt_key), locale);
    return fill_prompt(text, page_url, html);
}

Result<AnalysisResult> ProviderAnalyzer::analyze_page(const html::Document& document, std::string_view page_url) const {
    // The prompt is built on the calling thread, so the parsed document never reaches the worker;
    // only the finished string does.
    WorkerInput input{provider, model, build_prompt(document, page_url), api_key, base_url, timing};
    std::promise<Message> channel;
    auto received = channel.get_future();
    try {
        // Detached: the review waits for the worker's one message, not for the thread's end.
        std::thread([sender = std::move(channel), input = std::move(input)]() mutable {
            try {
                // If run_worker throws, no value is set and the promise is destroyed with the
                // lambda, which makes the waiting get() throw a broken-promise error instead of
                // blocking forever.
                sender.set_value(run_worker(input));
            } catch (...) {
                // The promise goes unset: the waiting review reports the broken channel.
            }
        }).detach();
    } catch (const std::exception& error) {
        // Returning here skips the wait below, since without a running thread there is no worker
        // to answer.
        return fail(fmt::format("Failed to start the review thread: {}", error.what()));
    }
    try {
        // Blocks until the worker's message arrives. The variant's active member then separates
        // success from an error text.
        Message message = received.get();
        if (auto* result = std::get_if<AnalysisResult>(&message)) return std::move(*result);
        return fail(std::move(std::get<std::string>(message)));
    } catch (const std::exception& error) {
        return fail(fmt::format("Thread communication error: {}", error.what()));
    }
}

}  // namespace sitelens::analyzers::llm_review
