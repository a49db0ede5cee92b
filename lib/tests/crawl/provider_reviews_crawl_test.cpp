// A whole crawl with the four language-model reviews on, each provider answered by its stand-in:
// the requests they saw, the stored review results and findings, the JSON report, and logs that
// never hold a key.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "support/provider_stand_in.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/utils/env.h"
#include "support/local_server.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using sitelens::analyzers::ai_settings::AiProvider;
using sitelens::storage::CrawlDatabase;
using test_support::LocalServer;
using test_support::LogCapture;
using test_support::ProviderStandIn;
using test_support::StandInAnswer;

constexpr const char* ANTHROPIC_KEY = "sk-ant-crawl-secret-1";
constexpr const char* OPENAI_KEY = "sk-openai-crawl-secret-2";
constexpr const char* DEEPSEEK_KEY = "sk-deepseek-crawl-secret-3";
constexpr const char* GEMINI_KEY = "gemini-crawl-secret-4";

std::string review_page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><title>" + title + "</title></head><body><h1>" + title +
           "</h1><p>" + body + "</p></body></html>";
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ProviderReviewsCrawl : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_reviews_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        site_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(review_page("Home", "<a href=\"/about\">About us</a>"), "text/html");
        });
        site_.server().Get("/about", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(review_page("About", "<a href=\"/\">Home</a>"), "text/html");
        });
        site_.start();
    }
    void TearDown() override {
        for (const char* prefix : {"ANTHROPIC", "OPENAI", "DEEPSEEK", "GEMINI"}) {
            sitelens::env::unset(std::string(prefix) + "_BASE_URL");
        }
        set_log_file("");
        fs::remove_all(dir_);
    }

    // Crawls the site with every review on, each provider pointed at its stand-in.
    std::string crawl_site(ProviderStandIn& anthropic, ProviderStandIn& openai, ProviderStandIn& deepseek,
                           ProviderStandIn& gemini, const std::optional<std::string>& openai_base_url = std::nullopt,
                           const std::array<std::string, 4>& keys = {ANTHROPIC_KEY, OPENAI_KEY, DEEPSEEK_KEY,
                                                                     GEMINI_KEY}) {
        sitelens::env::set("ANTHROPIC_BASE_URL", anthropic.base_url());
        sitelens::env::set("OPENAI_BASE_URL", openai_base_url.value_or(openai.base_url()));
        sitelens::env::set("DEEPSEEK_BASE_URL", deepseek.base_url());
        sitelens::env::set("GEMINI_BASE_URL", gemini.base_url());
        const std::string db_path = (dir_ / "crawl.db").string();
        CrawlConfig* c = crawl_config_new(site_.url("/").c_str());
        crawl_config_set_db_path(c, db_path.c_str());
        crawl_config_set_rate_limit(c, 0);
        crawl_config_set_concurrent_requests(c, 2);
        crawl_config_set_use_anthropic(c, 1);
        crawl_config_set_use_openai(c, 1);
        crawl_config_set_use_deepseek(c, 1);
        crawl_config_set_use_gemini(c, 1);
        crawl_config_set_anthropic_api_key(c, keys[0].c_str());
        crawl_config_set_openai_api_key(c, keys[1].c_str());
        crawl_config_set_deepseek_api_key(c, keys[2].c_str());
        crawl_config_set_gemini_api_key(c, keys[3].c_str());
        crawl_config_set_anthropic_model(c, "claude-opus-4-1");
        crawl_config_set_openai_model(c, "gpt-4o");
        crawl(c);
        crawl_free(c);
        return db_path;
    }

    // The stored page output ("complete_analysis") and warnings of one page of the newest session.
    std::pair<nlohmann::json, nlohmann::json> stored(const std::string& db_path, const std::string& url) const {
        auto db = CrawlDatabase::create(db_path);
        auto sessions = db->get_all_crawl_sessions();
        auto row = db->get_page_by_url_and_session(url, sessions->front().crawl_session_id);
        if (!row || !*row) return {};
        auto outputs = db->get_analyzer_outputs(*(*row)->id);
        nlohmann::json analysis;
        nlohmann::json warnings;
        for (const auto& output : *outputs) {
            if (output.analyzer_name == "complete_analysis") analysis = nlohmann::json::parse(output.output_data);
            if (output.analyzer_name == "warnings") warnings = nlohmann::json::parse(output.output_data);
        }
        return {analysis, warnings};
    }

    fs::path dir_;
    LocalServer site_;
};

TEST_F(ProviderReviewsCrawl, EveryPageIsReviewedByAllFourAndTheResultsAreStoredAndReported) {
    ProviderStandIn anthropic(AiProvider::Anthropic, ANTHROPIC_KEY, "claude-opus-4-1", "max_tokens", 32000);
    ProviderStandIn openai(AiProvider::OpenAI, OPENAI_KEY, "gpt-4o", "max_tokens", 16384);
    ProviderStandIn deepseek(AiProvider::DeepSeek, DEEPSEEK_KEY, "deepseek-flash", "max_tokens", 1024);
    ProviderStandIn gemini(AiProvider::Gemini, GEMINI_KEY, "gemini-3.5-flash-lite", std::nullopt, 0);
    const fs::path log_path = dir_ / "quillmark.log";
    ASSERT_TRUE(set_log_file(log_path.c_str()));
    LogCapture log;

    const std::string db_path = crawl_site(anthropic, openai, deepseek, gemini);

    for (const auto* stand_in : {&anthropic, &openai, &deepseek, &gemini}) {
        EXPECT_EQ(stand_in->requests(), 2u);
        EXPECT_TRUE(stand_in->faults().empty()) << ::testing::PrintToString(stand_in->faults());
        for (const auto& prompt : stand_in->prompts()) {
            EXPECT_NE(prompt.find(site_.url("/")), std::string::npos);
            EXPECT_NE(prompt.find("Please respond ONLY in the language with locale code: en."), std::string::npos);
        }
    }
    const nlohmann::json expected = {{"recommendations", {"Add a meta description", "Use one h1"}},
                                     {"raw_response", ProviderStandIn::ANSWER}};
    for (const std::string path : {"/", "/about"}) {
        const auto [analysis, warnings] = stored(db_path, site_.url(path));
        for (const char* member : {"anthropic_analysis", "deepseek_analysis", "openai_analysis", "gemini_analysis"}) {
            EXPECT_EQ(analysis[member], expected) << path << " " << member;
        }
        for (const auto& warning : warnings) {
            EXPECT_EQ(warning["message"].get<std::string>().find("analyzer error"), std::string::npos) << warning;
        }
    }
    for (const char* key : {"anthropic.raw_api_response", "openai.raw_api_response", "deepseek.raw_api_response",
                            "gemini.raw_api_response"}) {
        EXPECT_EQ(log.count(key), 2u) << key;
    }

    auto db = CrawlDatabase::create(db_path);
    const std::string session = db->get_all_crawl_sessions()->front().crawl_session_id;
    const fs::path report = dir_ / "report.json";
    ASSERT_TRUE(export_crawl_by_id_ffi(db_path.c_str(), session.c_str(), 0, report.c_str()));
    const std::string report_text = read_file(report);
    EXPECT_NE(report_text.find("anthropic_analysis"), std::string::npos);
    EXPECT_NE(report_text.find("Add a meta description"), std::string::npos);

    set_log_file("");
    const std::string logged = read_file(log_path);
    for (const char* secret : {ANTHROPIC_KEY, OPENAI_KEY, DEEPSEEK_KEY, GEMINI_KEY}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(ProviderReviewsCrawl, AFailedReviewBecomesAFindingAndThePageIsStillStored) {
    ProviderStandIn anthropic(AiProvider::Anthropic, ANTHROPIC_KEY, "claude-opus-4-1", "max_tokens", 32000,
                              {StandInAnswer::ErrorReply});
    ProviderStandIn openai(AiProvider::OpenAI, OPENAI_KEY, "gpt-4o", "max_tokens", 16384, {StandInAnswer::Redirect});
    ProviderStandIn deepseek(AiProvider::DeepSeek, DEEPSEEK_KEY, "deepseek-flash", "max_tokens", 1024);
    ProviderStandIn gemini(AiProvider::Gemini, GEMINI_KEY, "gemini-3.5-flash-lite", std::nullopt, 0,
                           {StandInAnswer::DuplicateMember});
    const fs::path log_path = dir_ / "quillmark.log";
    ASSERT_TRUE(set_log_file(log_path.c_str()));

    const std::string db_path = crawl_site(anthropic, openai, deepseek, gemini);

    const auto [analysis, warnings] = stored(db_path, site_.url("/"));
    EXPECT_TRUE(analysis["anthropic_analysis"].is_null());
    EXPECT_TRUE(analysis["openai_analysis"].is_null());
    EXPECT_TRUE(analysis["gemini_analysis"].is_null());
    EXPECT_TRUE(analysis["deepseek_analysis"].is_object());
    std::vector<std::string> messages;
    for (const auto& warning : warnings) {
        const std::string message = warning["message"];
        if (message.find("analyzer error") == std::string::npos) continue;
        messages.push_back(message);
        EXPECT_TRUE(warning["key"].is_null());
        EXPECT_EQ(warning["severity"], "medium");
    }
    const std::vector<std::string> expected{
        "Anthropic analyzer error: Permanent error: Anthropic API error: invalid_request_error - bad request",
        "OpenAI analyzer error: Permanent error: OpenAI API error: Status 302 Found, ",
        "Gemini analyzer error: Permanent error: Failed to parse Gemini API response: duplicate field `candidates` at "
        "line 1 column 29. Raw response snippet: {\"candidates\":[],\"candidates\":[]}",
    };
    EXPECT_EQ(messages, expected);
    set_log_file("");
    const std::string logged = read_file(log_path);
    EXPECT_NE(logged.find("Error running Anthropic analyzer: Permanent error: Anthropic API error: invalid_request_error"),
              std::string::npos);
    EXPECT_NE(logged.find("Failed to parse Gemini API response JSON: duplicate field `candidates`"), std::string::npos);
    for (const char* secret : {ANTHROPIC_KEY, OPENAI_KEY, DEEPSEEK_KEY, GEMINI_KEY}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

// Providers that echo the key back (a 401 quoting the header, an error reply spelling it with
// escapes) and a plain-http base URL on a non-loopback address: the key reaches no log line, no
// stored row and no report, and the http provider is never sent a request.
TEST_F(ProviderReviewsCrawl, KeysNeverComeBackFromProvidersNorGoOutInTheClear) {
    ProviderStandIn anthropic(AiProvider::Anthropic, ANTHROPIC_KEY, "claude-opus-4-1", "max_tokens", 32000,
                              {StandInAnswer::UnauthorizedEchoingKey});
    ProviderStandIn openai(AiProvider::OpenAI, OPENAI_KEY, "gpt-4o", "max_tokens", 16384);
    ProviderStandIn deepseek(AiProvider::DeepSeek, DEEPSEEK_KEY, "deepseek-flash", "max_tokens", 1024,
                             {StandInAnswer::ErrorReplySpellingKey});
    ProviderStandIn gemini(AiProvider::Gemini, GEMINI_KEY, "gemini-3.5-flash-lite", std::nullopt, 0,
                           {StandInAnswer::UnauthorizedEchoingKey});
    const fs::path log_path = dir_ / "quillmark.log";
    ASSERT_TRUE(set_log_file(log_path.c_str()));
    LogCapture log;
    const std::string plain_http = "http://" + test_support::non_loopback_address().value_or("192.0.2.1") + ":18080";

    const std::string db_path = crawl_site(anthropic, openai, deepseek, gemini, plain_http);

    EXPECT_EQ(openai.requests(), 0u);
    EXPECT_EQ(anthropic.requests(), 2u);
    const auto [analysis, warnings] = stored(db_path, site_.url("/"));
    std::vector<std::string> messages;
    for (const auto& warning : warnings) {
        const std::string message = warning["message"];
        if (message.find("analyzer error") != std::string::npos) messages.push_back(message);
    }
    ASSERT_EQ(messages.size(), 4u) << ::testing::PrintToString(messages);
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "OpenAI analyzer error: OpenAI base URL " + plain_http +
                             " is refused: the API key is sent only over https (plain http only to a loopback address)"),
              1);
    for (const auto& message : messages) {
        if (message.rfind("OpenAI", 0) != 0) {
            EXPECT_NE(message.find("***"), std::string::npos) << message;
        }
    }

    const fs::path report = dir_ / "report";
    ASSERT_TRUE(export_to_html_folder(db_path.c_str(), report.c_str()));
    std::string reported;
    for (const auto& entry : fs::recursive_directory_iterator(report)) {
        if (entry.is_regular_file()) reported += read_file(entry.path());
    }
    EXPECT_NE(reported.find("analyzer error"), std::string::npos);
    set_log_file("");
    const std::string logged = read_file(log_path);
    const std::string stored_bytes = read_file(db_path) + read_file(db_path + "-wal");
    for (const char* secret : {ANTHROPIC_KEY, OPENAI_KEY, DEEPSEEK_KEY, GEMINI_KEY}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
        EXPECT_EQ(stored_bytes.find(secret), std::string::npos) << secret;
        EXPECT_EQ(reported.find(secret), std::string::npos) << secret;
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// Providers that quote the key back in every spelling it takes in transit (a 401 body, and a
// success whose reply escapes every character of it), with keys that hold '/', '+' and '=': no
// spelling reaches the log, the stored rows, the JSON export or the HTML report.
TEST_F(ProviderReviewsCrawl, EverySpellingOfAnEchoedKeyIsScrubbed) {
    const std::array<std::string, 4> keys = {"sk-ant/Li?ve+Key=A~1", "sk-oai/Li?ve+Key=B~22", "sk-dsk/Li?ve+Key=C~333",
                                             "gem/Li?ve+Key=D~4xyz"};
    ProviderStandIn anthropic(AiProvider::Anthropic, keys[0], "claude-opus-4-1", "max_tokens", 32000,
                              {StandInAnswer::UnauthorizedSpellingKeyEveryWay});
    ProviderStandIn openai(AiProvider::OpenAI, keys[1], "gpt-4o", "max_tokens", 16384,
                           {StandInAnswer::UnauthorizedSpellingKeyEveryWay});
    ProviderStandIn deepseek(AiProvider::DeepSeek, keys[2], "deepseek-flash", "max_tokens", 1024,
                             {StandInAnswer::SuccessSpellingKey});
    ProviderStandIn gemini(AiProvider::Gemini, keys[3], "gemini-3.5-flash-lite", std::nullopt, 0,
                           {StandInAnswer::UnauthorizedSpellingKeyEveryWay});
    const fs::path log_path = dir_ / "quillmark.log";
    ASSERT_TRUE(set_log_file(log_path.c_str()));
    LogCapture log;

    const std::string db_path = crawl_site(anthropic, openai, deepseek, gemini, std::nullopt, keys);

    // Each spelling as it stands, and as a JSON string writes it (a stored or exported text).
    std::vector<std::string> spellings;
    for (const auto& key : keys) {
        spellings.push_back(key);
        for (const auto& spelling : test_support::key_spellings(key)) {
            spellings.push_back(spelling);
            const std::string quoted = nlohmann::json(spelling).dump();
            spellings.push_back(quoted.substr(1, quoted.size() - 2));
        }
    }
    const auto leaks = [&](const std::string& where, const std::string& text) {
        for (const auto& spelling : spellings) EXPECT_EQ(text.find(spelling), std::string::npos) << where << ": " << spelling;
    };
    const auto leaks_in_strings = [&](const std::string& where, const nlohmann::json& value) {
        const nlohmann::json flat = value.flatten();
        for (const auto& item : flat.items()) {
            if (item.value().is_string()) leaks(where + " " + item.key(), item.value().get<std::string>());
        }
    };

    std::size_t failures = 0;
    for (const std::string path : {"/", "/about"}) {
        const auto [analysis, warnings] = stored(db_path, site_.url(path));
        leaks_in_strings("complete_analysis " + path, analysis);
        leaks_in_strings("warnings " + path, warnings);
        for (const auto& warning : warnings) {
            const std::string message = warning["message"];
            if (message.find("analyzer error") == std::string::npos) continue;
            ++failures;
            EXPECT_NE(message.find("Status 401 Unauthorized"), std::string::npos) << message;
            EXPECT_NE(message.find("***"), std::string::npos) << message;
        }
        const nlohmann::json kept = {{"recommendations", {"Keep *** private"}},
                                     {"raw_response", "[\"Keep *** private\"]"}};
        EXPECT_EQ(analysis["deepseek_analysis"], kept) << path;
    }
    EXPECT_EQ(failures, 6u);
    EXPECT_EQ(log.count("deepseek.raw_api_response"), 2u);
    for (const auto& line : log.lines()) leaks("log line", line);

    auto db = CrawlDatabase::create(db_path);
    const std::string session = db->get_all_crawl_sessions()->front().crawl_session_id;
    const fs::path exported = dir_ / "report.json";
    ASSERT_TRUE(export_crawl_by_id_ffi(db_path.c_str(), session.c_str(), 0, exported.c_str()));
    const std::string export_text = read_file(exported);
    EXPECT_NE(export_text.find("Status 401 Unauthorized"), std::string::npos);
    leaks("JSON export", export_text);
    leaks_in_strings("JSON export", nlohmann::json::parse(export_text));

    const fs::path report = dir_ / "report";
    ASSERT_TRUE(export_to_html_folder(db_path.c_str(), report.c_str()));
    std::string reported;
    for (const auto& entry : fs::recursive_directory_iterator(report)) {
        if (entry.is_regular_file()) reported += read_file(entry.path());
    }
    EXPECT_NE(reported.find("analyzer error"), std::string::npos);
    leaks("HTML report", reported);

    set_log_file("");
    leaks("log file", read_file(log_path));
    leaks("database file", read_file(db_path) + read_file(db_path + "-wal"));
}

}  // namespace
