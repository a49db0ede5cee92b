// The page review end to end against one stand-in per wire format: the requests each provider
// receives, every kind of answer, the retry schedule under an injected clock, and the prompt.
#include "sitelens/analyzers/llm_review/page_review.h"
#include "sitelens/analyzers/llm_review/provider_profile.h"
#include "sitelens/analyzers/llm_review/request_attempt.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "support/provider_stand_in.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/utils/env.h"
#include "support/log_capture.h"

namespace sitelens::analyzers::llm_review {
namespace {

using ai_settings::AiProviderSettings;
using test_support::ProviderStandIn;
using test_support::StandInAnswer;
using Duration = retry::Duration;

constexpr const char* KEY = "sk-test-0123456789";

// A clock that moves only when the review sleeps, so a 300-second budget runs at once.
struct FakeTime {
    // Starts at the clock's epoch; the tests depend on differences between readings, not on the
    // starting value.
    std::chrono::steady_clock::time_point now{};
    // One entry per wait between attempts, so its size is the number of retries that were waited
    // for.
    std::vector<Duration> sleeps;

    // Returns the clock, the sleep and the random factor the retry code is given. The first two
    // capture `this`, so the FakeTime must stay in place and outlive the analyzer that holds them.
    // The factor is fixed at 0.5 to make the waits repeatable.
    retry::Waiting waiting() {
        return {[this] { return now; },
                [this](Duration wait) {
                    sleeps.push_back(wait);
                    // Sleeping has to advance the clock; without it no time would pass and the
                    // retry budget would not run out.
                    now += wait;
                },
                [] { return 0.5; }};
    }
};

struct ProviderCase {
    AiProvider provider;
    std::string model;
    std::optional<std::string> token_member;
    std::uint32_t token_limit;
};

// Several tests pick entries by index: 0 is Anthropic, 1 OpenAI, 2 DeepSeek, 3 Gemini. New entries
// belong at the end, and they also need a row in the answer table further down.
const ProviderCase PROVIDERS[] = {
    {AiProvider::Anthropic, "claude-opus-4-1", "max_tokens", 32000},
    {AiProvider::OpenAI, "gpt-5", "max_completion_tokens", 128000},
    {AiProvider::DeepSeek, "deepseek-flash", "max_tokens", 1024},
    {AiProvider::Gemini, "gemini-3.5-flash-lite", std::nullopt, 0},
};

ProviderAnalyzer analyzer_for(const ProviderCase& c, const ProviderStandIn& stand_in, FakeTime& time,
                              std::chrono::milliseconds attempt_timeout = std::chrono::seconds(30)) {
    AiProviderSettings settings{c.model, std::string(KEY), std::nullopt, c.provider, stand_in.base_url()};
    auto analyzer = ProviderAnalyzer::create(settings, ReviewTiming{retry::PROVIDER_POLICY, time.waiting(), attempt_timeout});
    EXPECT_TRUE(analyzer);
    // Moves the analyzer out of the result, which is a local that ends here. The settings must be
    // ones that create() accepts.
    return std::move(*analyzer);
}

// Parsed once on first use and shared by the tests; the reference stays valid until the program
// ends.
const html::Document& page_document() {
    static const auto document = html::Document::parse("<html><head><title>T</title></head><body><h1>Hi</h1></body></html>");
    return document;
}

TEST(PageReview, EachProviderSendsItsWireFormatAndReadsTheRecommendations) {
    for (const auto& c : PROVIDERS) {
        ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit);
        FakeTime time;
        const auto result = analyzer_for(c, stand_in, time).analyze_page(page_document(), "https://example.com/");
        // The text after `<<` is evaluated only when the check fails, so error() is not touched on
        // a successful result.
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->recommendations, (std::vector<std::string>{"Add a meta description", "Use one h1"}));
        // The answer is kept word for word next to the recommendations read from it.
        EXPECT_EQ(result->raw_response, ProviderStandIn::ANSWER);
        EXPECT_EQ(stand_in.requests(), 1u);
        EXPECT_TRUE(stand_in.faults().empty()) << ::testing::PrintToString(stand_in.faults());
        EXPECT_TRUE(time.sleeps.empty());
    }
}

TEST(PageReview, OpenAiSendsMaxTokensForModelsThatTakeIt) {
    const ProviderCase c{AiProvider::OpenAI, "GPT 4o", "max_tokens", 16384};
    ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit);
    FakeTime time;
    EXPECT_TRUE(analyzer_for(c, stand_in, time).analyze_page(page_document(), "https://example.com/"));
    EXPECT_TRUE(stand_in.faults().empty()) << ::testing::PrintToString(stand_in.faults());
}

TEST(PageReview, GeminiModelIsOnePercentEncodedPathSegment) {
    // Left unescaped, the slashes and `..` would change the path and the `?` would start a query.
    const ProviderCase c{AiProvider::Gemini, "gemini/../x?y", std::nullopt, 0};
    // The stand-in sees the decoded path: the name stays one segment, nothing reaches the query.
    ProviderStandIn stand_in(c.provider, KEY, c.model, std::nullopt, 0);
    FakeTime time;
    EXPECT_TRUE(analyzer_for(c, stand_in, time).analyze_page(page_document(), "https://example.com/"));
    EXPECT_TRUE(stand_in.faults().empty()) << ::testing::PrintToString(stand_in.faults());
}

TEST(PageReview, EveryKindOfAnswerEndsAsTheProviderSays) {
    struct Case {
        std::vector<StandInAnswer> script;
        std::size_t requests;
        std::size_t sleeps;
        // Empty: the review succeeds.
        std::string error_start;
    };
    // Errors are compared by their beginning, so a row may stop before the rest of a message. The
    // columns can be counted: in `{"candidates":[],"candidates":[]}` 17 characters precede the
    // second name, which takes 12 with its quotes, so the duplicate is reported at 29. In
    // `{"id":"x"}` the missing member is noticed at the closing brace, column 10.
    const std::map<AiProvider, std::vector<Case>> cases = {
        {AiProvider::Anthropic,
         {
             {{StandInAnswer::ErrorReply}, 1, 0, "Permanent error: Anthropic API error: invalid_request_error - bad request"},
             {{StandInAnswer::RateLimited, StandInAnswer::Success}, 2, 1, ""},
             {{StandInAnswer::RateLimitedRetryAfter, StandInAnswer::RateLimited, StandInAnswer::Success}, 3, 2, ""},
             {{StandInAnswer::ServerError, StandInAnswer::Success}, 2, 1, ""},
             {{StandInAnswer::DuplicateMember}, 1, 0,
              "Permanent error: Failed to parse Anthropic API response: duplicate field `content` at line 1 column 23. "
              "Raw response: {\"content\":[{\"text\":\"x\"}]}"},
             {{StandInAnswer::MissingMember}, 1, 0,
              "Permanent error: Failed to parse Anthropic API response: missing field `content` at line 1 column 10. "
              "Raw response: {\"id\":\"x\"}"},
             {{StandInAnswer::Html}, 1, 0,
              "Permanent error: Failed to parse Anthropic API response: expected value at line 1 column 1. Raw response: "
              "<html><body>Gateway</body></html>"},
             {{StandInAnswer::Redirect}, 1, 0, "Permanent error: Anthropic API error: Status 302 Found, "},
         }},
        {AiProvider::OpenAI,
         {
             {{StandInAnswer::ErrorReply}, 1, 0, "Permanent error: OpenAI API error: invalid_request_error - bad request"},
             {{StandInAnswer::RateLimitedRetryAfter, StandInAnswer::Success}, 2, 1, ""},
             {{StandInAnswer::DuplicateMember}, 1, 0,
              "Permanent error: Failed to parse OpenAI API response: duplicate field `choices` at line 1 column 23."},
         }},
        {AiProvider::DeepSeek,
         {
             {{StandInAnswer::ServerError, StandInAnswer::ServerError, StandInAnswer::Success}, 3, 2, ""},
             {{StandInAnswer::MissingMember}, 1, 0,
              "Permanent error: Failed to parse DeepSeek API response: missing field `choices`"},
         }},
        {AiProvider::Gemini,
         {
             {{StandInAnswer::ErrorReply}, 1, 0, "Permanent error: Gemini API error [400 INVALID_ARGUMENT]: API key not valid"},
             {{StandInAnswer::DuplicateMember}, 1, 0,
              "Permanent error: Failed to parse Gemini API response: duplicate field `candidates` at line 1 column 29. "
              "Raw response snippet: {\"candidates\":[],\"candidates\":[]}"},
             {{StandInAnswer::MissingMember}, 1, 0,
              "Permanent error: Failed to parse Gemini API response: missing field `status`"},
             {{StandInAnswer::Html}, 1, 0,
              "Permanent error: Failed to parse Gemini API response: expected value at line 1 column 1. Raw response "
              "snippet: <html>"},
             {{StandInAnswer::RateLimited, StandInAnswer::Success}, 2, 1, ""},
             {{StandInAnswer::Redirect}, 1, 0, "Permanent error: Gemini API error: Status 302 Found, "},
         }},
    };
    for (const auto& c : PROVIDERS) {
        // at() throws when a provider has no row, so an entry added to PROVIDERS without answers
        // here fails the test instead of being skipped.
        for (const auto& answer : cases.at(c.provider)) {
            ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit, answer.script);
            FakeTime time;
            const auto result = analyzer_for(c, stand_in, time).analyze_page(page_document(), "https://example.com/");
            // The answer is shown by its enum number, taken from the first step of the script.
            const std::string label = std::string(profile(c.provider).name) + " answering " +
                                      std::to_string(static_cast<int>(answer.script.front()));
            if (answer.error_start.empty()) {
                EXPECT_TRUE(result) << label << ": " << result.error().display();
            } else {
                // ASSERT, because the next line reads the error, which exists only on a failed
                // result.
                ASSERT_FALSE(result) << label;
                EXPECT_EQ(result.error().display().substr(0, answer.error_start.size()), answer.error_start) << label;
            }
            EXPECT_EQ(stand_in.requests(), answer.requests) << label;
            EXPECT_EQ(time.sleeps.size(), answer.sleeps) << label;
            EXPECT_TRUE(stand_in.faults().empty()) << label;
        }
    }
}

TEST(PageReview, RepliesAreDecodedByTheirDeclaredCharset) {
    for (const auto& c : PROVIDERS) {
        ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit, {StandInAnswer::Latin1Success});
        FakeTime time;
        const auto result = analyzer_for(c, stand_in, time).analyze_page(page_document(), "https://example.com/");
        ASSERT_TRUE(result) << result.error().display();
        // In Latin-1 the last letter is the single byte E9; the result holds it in UTF-8 as C3 A9.
        // The raw text keeps its `- ` list mark, while the recommendation has lost it.
        EXPECT_EQ(result->raw_response, "- caf\xC3\xA9");
        EXPECT_EQ(result->recommendations, std::vector<std::string>{"caf\xC3\xA9"});
    }
}

TEST(PageReview, UnauthorizedEndsAtOnceAndUnavailableIsRetried) {
    const auto& gemini = PROVIDERS[3];
    ProviderStandIn refused(gemini.provider, KEY, gemini.model, std::nullopt, 0, {StandInAnswer::Unauthorized});
    FakeTime time;
    const auto result = analyzer_for(gemini, refused, time).analyze_page(page_document(), "https://example.com/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "Permanent error: Gemini API error: Status 401 Unauthorized, {\"error\":{\"message\":\"Incorrect API key\"}}");
    // One request: a 401 is final, since repeating it with the same key would bring the same
    // refusal.
    EXPECT_EQ(refused.requests(), 1u);

    const auto& anthropic = PROVIDERS[0];
    // The script mixes both kinds: two 503 answers are waited out, then the 401 ends the review.
    // That makes three requests and two waits, and the error is the permanent one, without the
    // prefix for used-up retries.
    ProviderStandIn busy(anthropic.provider, KEY, anthropic.model, anthropic.token_member, anthropic.token_limit,
                         {StandInAnswer::Unavailable, StandInAnswer::Unavailable, StandInAnswer::Unauthorized});
    FakeTime busy_time;
    const auto second = analyzer_for(anthropic, busy, busy_time).analyze_page(page_document(), "https://example.com/");
    ASSERT_FALSE(second);
    // rfind with position 0 looks at the start alone, so a result of 0 means that the text begins
    // with the given string.
    EXPECT_EQ(second.error().display().rfind("Permanent error: Anthropic API error: Status 401 Unauthorized, ", 0), 0u);
    EXPECT_EQ(busy.requests(), 3u);
    EXPECT_EQ(busy_time.sleeps.size(), 2u);
}

// A provider that quotes the key back, as it stands or spelled with JSON escapes: the key is in
// no returned text and no log line, for every provider and whichever path the reply takes.
TEST(PageReview, KeysEchoedByTheProviderAreScrubbedFromEveryText) {
    for (const auto& c : PROVIDERS) {
        // The two answers cover different paths. The first repeats the key in a reply shown with
        // its status; the second spells it with JSON escapes, so the key appears only after
        // decoding and a search of the raw body would miss it.
        for (const auto answer : {StandInAnswer::UnauthorizedEchoingKey, StandInAnswer::ErrorReplySpellingKey}) {
            SCOPED_TRACE(std::string(profile(c.provider).name) + " " + std::to_string(static_cast<int>(answer)));
            ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit, {answer});
            // Capturing starts before the analyzer is built, so lines logged during its setup are
            // checked too.
            test_support::LogCapture log;
            FakeTime time;
            const auto result = analyzer_for(c, stand_in, time).analyze_page(page_document(), "https://example.com/");
            ASSERT_FALSE(result);
            EXPECT_EQ(stand_in.requests(), 1u);
            const std::string text = result.error().display();
            EXPECT_EQ(text.find(KEY), std::string::npos) << text;
            // A message that dropped the provider's text altogether would also lack the key. The
            // mask shows that the quoted text is still there with the key replaced.
            EXPECT_NE(text.find("***"), std::string::npos) << text;
            for (const auto& line : log.lines()) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
        }
    }
}

// A key goes over https, or over plain http only to a loopback address; any other base URL is
// refused when the review is set up, before a request could carry the key.
TEST(PageReview, PlainHttpBaseUrlsOtherThanLoopbackAreRefusedBeforeAnyRequest) {
    struct Case {
        std::string base_url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://api.openai.com", true},
        {"https://10.0.0.1:8443/v1", true},
        {"http://127.0.0.1:18080", true},
        {"http://127.1.2.3", true},
        {"http://[::1]:8080", true},
        {"http://localhost:8080", true},
        {"http://api.openai.com", false},
        {"HTTP://Example.COM:80", false},
        {"http://10.0.0.1:18080", false},
        {"http://[::ffff:7f00:1]", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"ftp://127.0.0.1", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url);
        const AiProviderSettings settings{"gpt-4o", std::string(KEY), std::nullopt, AiProvider::OpenAI, c.base_url};
        // Creating the analyzer sends nothing, so the allowed public addresses in the table are
        // not contacted.
        const auto analyzer = ProviderAnalyzer::create(settings);
        EXPECT_EQ(analyzer.has_value(), c.allowed);
        if (!analyzer) {
            EXPECT_EQ(analyzer.error().display(),
                      "OpenAI base URL " + c.base_url +
                          " is refused: the API key is sent only over https (plain http only to a loopback address)");
        }
    }

    // The same through the environment, against a stand-in reached at a non-loopback address of
    // this machine: it receives nothing.
    httplib::Server stand_in;
    // Atomic because the handler runs on the server's threads while the test reads the count.
    std::atomic<int> received{0};
    stand_in.Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++received;
        response.set_content(ProviderStandIn::success_body(AiProvider::DeepSeek, "[]"), "application/json");
    });
    const int port = stand_in.bind_to_any_port("0.0.0.0");
    std::thread serving([&] { stand_in.listen_after_bind(); });
    while (!stand_in.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // On a machine without such an address, one from a range reserved for documentation is used;
    // it is not loopback either, so the refusal can still be checked.
    const std::string address = test_support::non_loopback_address().value_or("192.0.2.1");
    // Set before the defaults are built and removed after the review, so that the variable is in
    // force whichever step reads it.
    env::set("DEEPSEEK_BASE_URL", "http://" + address + ":" + std::to_string(port));
    AiProviderSettings settings = AiProviderSettings::defaults(AiProvider::DeepSeek);
    settings.api_key = KEY;
    FakeTime time;
    retry::RetryPolicy short_policy = retry::PROVIDER_POLICY;
    short_policy.max_elapsed = std::chrono::seconds(1);
    const auto analyzer = ProviderAnalyzer::create(settings, ReviewTiming{short_policy, time.waiting()});
    // Runs the review if the setup let it through, so that a key sent to this address would show
    // in `received`.
    if (analyzer) (void)analyzer->analyze_page(page_document(), "https://example.com/");
    // The variable is removed, the server stopped and its thread joined before the first ASSERT. A
    // failing ASSERT leaves the function, and destroying a thread that is still joinable ends the
    // whole program.
    env::unset("DEEPSEEK_BASE_URL");
    stand_in.stop();
    serving.join();
    ASSERT_FALSE(analyzer);
    EXPECT_NE(analyzer.error().display().find("DeepSeek base URL http://" + address), std::string::npos);
    EXPECT_EQ(received.load(), 0);
}

TEST(PageReview, AReplyPastTheBodyCapFailsWithoutBeingRead) {
    const auto& c = PROVIDERS[1];
    ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit, {StandInAnswer::Oversized});
    FakeTime time;
    const auto result = analyzer_for(c, stand_in, time).analyze_page(page_document(), "https://example.com/");
    ASSERT_FALSE(result);
    // The limit is 10 x 1024 x 1024 bytes. The failure is permanent, so the reply is not asked for
    // a second time.
    EXPECT_EQ(result.error().display(),
              "Permanent error: Failed to parse response as UTF-8: the response body is larger than 10485760 bytes");
    EXPECT_EQ(stand_in.requests(), 1u);
}

TEST(PageReview, StatusesShowTheirStandardPhrase) {
    EXPECT_EQ(status_display(503), "503 Service Unavailable");
    EXPECT_EQ(status_display(429), "429 Too Many Requests");
    // A code without a standard phrase still shows its number.
    EXPECT_EQ(status_display(599), "599 <unknown status code>");
}

TEST(PageReview, AStalledProviderIsRetriedAfterTheAttemptTimeLimit) {
    const auto& c = PROVIDERS[2];
    ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit,
                             {StandInAnswer::Stall, StandInAnswer::Success});
    FakeTime time;
    const auto started = std::chrono::steady_clock::now();
    // The limit of 200 ms applies to each attempt: the first runs into it, the second is answered.
    const auto result = analyzer_for(c, stand_in, time, std::chrono::milliseconds(200))
                            .analyze_page(page_document(), "https://example.com/");
    EXPECT_TRUE(result) << result.error().display();
    EXPECT_EQ(stand_in.requests(), 2u);
    EXPECT_EQ(time.sleeps.size(), 1u);
    // Measures real time. Only the stalled attempt costs any noticeable amount, as the wait before
    // the second is faked, so the bound leaves ample room on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

TEST(PageReview, ServerErrorsAreRetriedUntilTheBudgetAndTheLastErrorIsReturned) {
    const auto& c = PROVIDERS[1];
    // The script has one step but serves all 15 requests, so the last step is repeated once a
    // script runs out.
    ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit, {StandInAnswer::ServerError});
    FakeTime time;
    const auto result = analyzer_for(c, stand_in, time).analyze_page(page_document(), "https://example.com/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "Transient error after retries: OpenAI API error: Status 500 Internal Server Error, overloaded");
    // With the random factor at its middle the waits are the nominal delays: 14 of them fit.
    EXPECT_EQ(stand_in.requests(), 15u);
    ASSERT_EQ(time.sleeps.size(), 14u);
    EXPECT_EQ(time.sleeps[0], std::chrono::milliseconds(500));
    EXPECT_EQ(time.sleeps[13], std::chrono::seconds(60));
}

TEST(PageReview, KeysThatCannotBeHeaderValuesAreRefusedBeforeAnyRequest) {
    const auto& c = PROVIDERS[0];
    ProviderStandIn stand_in(c.provider, KEY, c.model, c.token_member, c.token_limit);
    FakeTime time;
    // The line break would end the key's header and turn the rest into a header of its own.
    AiProviderSettings settings{c.model, std::string("sk-1\r\nX-Injected: 1"), std::nullopt, c.provider,
                                stand_in.base_url()};
    auto analyzer = ProviderAnalyzer::create(settings, ReviewTiming{retry::PROVIDER_POLICY, time.waiting()});
    ASSERT_TRUE(analyzer);
    const auto result = analyzer->analyze_page(page_document(), "https://example.com/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Failed to create API key header");
    EXPECT_EQ(stand_in.requests(), 0u);
}

TEST(PageReview, NoKeyAnywhereFailsTheCreation) {
    // The variable has to go first, since a key set on the developer's machine would let the
    // creation succeed. It stays unset for the rest of the process.
    env::unset("DEEPSEEK_API_KEY");
    const auto analyzer = ProviderAnalyzer::create(AiProviderSettings::defaults(AiProvider::DeepSeek));
    ASSERT_FALSE(analyzer);
    EXPECT_EQ(analyzer.error().display(), "DeepSeek API key not configured and DEEPSEEK_API_KEY is not set");
}

TEST(PageReview, AProviderThatCannotBeReachedIsRetriedAsTransient) {
    FakeTime time;
    // Port 9 on loopback normally has no listener, so the connection is refused at once without
    // using the network.
    AiProviderSettings settings{"m", std::string(KEY), std::nullopt, AiProvider::Gemini, "http://127.0.0.1:9"};
    retry::RetryPolicy short_policy = retry::PROVIDER_POLICY;
    short_policy.max_elapsed = std::chrono::seconds(1);
    auto analyzer = ProviderAnalyzer::create(settings, ReviewTiming{short_policy, time.waiting()});
    const auto result = analyzer->analyze_page(page_document(), "https://example.com/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display().rfind("Transient error after retries: Failed to execute HTTP request to Gemini: ", 0),
              0u)
        << result.error().display();
    EXPECT_EQ(result.error().display().find(KEY), std::string::npos);
    // Under the fake clock the first wait is 500 ms, and the next one no longer fits into the
    // budget of one second.
    EXPECT_EQ(time.sleeps.size(), 1u);
}

// A key and a self-signed certificate for 127.0.0.1, written as PEM files into `dir`.
void write_self_signed(const std::filesystem::path& dir) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid for an hour from now, so that expiry is not what makes the client refuse it.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    X509_sign(cert, key, EVP_sha256());
    FILE* cert_file = std::fopen((dir / "cert.pem").c_str(), "wb");
    PEM_write_X509(cert_file, cert);
    std::fclose(cert_file);
    FILE* key_file = std::fopen((dir / "key.pem").c_str(), "wb");
    PEM_write_PrivateKey(key_file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(key_file);
    // The certificate holds its own reference to the key, so both are released here. The name
    // belongs to the certificate and needs no release.
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(PageReview, AProviderWithAnUntrustedCertificateIsNeverSentTheRequest) {
    // The process id keeps test runs at the same time from overwriting each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("qm_review_tls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write_self_signed(dir);
    httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    // The server loads both files when constructed; a missing or mismatched one shows up here and
    // not as a puzzling connection error later.
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> answered{0};
    server.Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++answered;
        response.set_content(ProviderStandIn::success_body(AiProvider::OpenAI, "[]"), "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    FakeTime time;
    retry::RetryPolicy short_policy = retry::PROVIDER_POLICY;
    short_policy.max_elapsed = std::chrono::seconds(1);
    const AiProviderSettings settings{"gpt-4o", std::string(KEY), std::nullopt, AiProvider::OpenAI,
                                      "https://127.0.0.1:" + std::to_string(port)};
    auto analyzer = ProviderAnalyzer::create(settings, ReviewTiming{short_policy, time.waiting()});
    const auto result = analyzer->analyze_page(page_document(), "https://example.com/");
    // Shutdown and removal of the files come before the ASSERT, which would otherwise leave a
    // running thread and the directory behind when it fails.
    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);

    ASSERT_FALSE(result);
    // A TLS failure counts as transient and is retried until the budget ends. The comparison stops
    // at `TLS error`, so the details after it are not fixed.
    EXPECT_EQ(result.error().display().rfind("Transient error after retries: Failed to execute HTTP request: TLS error", 0),
              0u)
        << result.error().display();
    // The client gives up during the handshake, before the headers with the key are written, so
    // the handler has nothing to answer.
    EXPECT_EQ(answered.load(), 0);
}

TEST(PagePrompt, CatalogueTemplateWithTheLocaleSentenceAndPlaceholdersFilledOnce) {
    // Building a prompt needs no key or connection, so a default analyzer with its provider set is
    // enough.
    ProviderAnalyzer analyzer;
    analyzer.provider = AiProvider::OpenAI;
    // Page and URL both contain placeholder text, to show which of it is replaced and which is
    // left alone.
    const auto document = html::Document::parse("<p>{url} and {html_content}</p>");
    const std::string prompt = analyzer.build_prompt(document, "https://example.com/{html_content}");
    const std::string html = document.html_serialize();
    EXPECT_EQ(prompt.rfind("You are an AI assistant from OpenAI. Analyze the HTML content of the webpage at https://example.com/", 0),
              0u);
    // The URL's placeholder is filled by the second pass; the page's own placeholders stay.
    EXPECT_NE(prompt.find("https://example.com/" + html), std::string::npos);
    EXPECT_NE(prompt.find("<html_content>\n" + html + "\n</html_content> Please respond ONLY in the language with locale code: "),
              std::string::npos);
    EXPECT_TRUE(prompt.ends_with("</html_content> Please respond ONLY in the language with locale code: en.")) << prompt;
}

TEST(PagePrompt, CustomTemplateIsUsedAloneAndLongPagesAreCutAtACharacterBoundary) {
    ProviderAnalyzer analyzer;
    analyzer.provider = AiProvider::Gemini;
    analyzer.prompt_template = "no placeholders";
    const auto document = html::Document::parse("<p>x</p>");
    // The custom template comes back unchanged: neither the page nor the locale sentence is added
    // to it.
    EXPECT_EQ(analyzer.build_prompt(document, "https://example.com/"), "no placeholders");

    const std::string euro = "\xE2\x82\xAC";
    // The euro sign takes three bytes, so a cut at 50,000 would fall after its first one. The cut
    // moves back to 49,999 and the whole sign is dropped.
    std::string page(49'999, 'a');
    page += euro;  // bytes 50,000 to 50,002
    EXPECT_EQ(cut_page_html(page, 50'000), std::string(49'999, 'a') + " [... content truncated ...]");
    // The page is 50,002 bytes long, below this limit, so it is returned whole and without a
    // marker.
    EXPECT_EQ(cut_page_html(page, 80'000), page);
    // Here the limit falls between two characters and exactly 50,000 bytes stay. The marker is
    // added on top, so the result is longer than the limit.
    EXPECT_EQ(cut_page_html(std::string(60'000, 'b'), 50'000), std::string(50'000, 'b') + std::string(TRUNCATION_MARKER));
    // The first pass puts in the URL and gives `u{html_content}|{html_content}|u{html_content}`.
    // The second replaces the three page placeholders with `h{url}`, and that `{url}` stays
    // because the URL pass is already over.
    EXPECT_EQ(fill_prompt("{url}|{html_content}|{url}", "u{html_content}", "h{url}"), "uh{url}|h{url}|uh{url}");
}

}  // namespace
}  // namespace sitelens::analyzers::llm_review
