// Process settings as a C host sees them: each export writes or clears its variable, and new
// configurations pick the values up.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillmark.h"
#include "support/env_state.h"

namespace {

// Checks the settings exports through the process environment: a test calls a setter, then reads
// the variable back with var or asks a newly built CrawlConfig for the value. The fixture clears
// settings and prompts first and routes log messages into one shared vector, where tests look for
// the text of a refused path. Environment and callback belong to the whole process, so these tests
// must not run concurrently within it.
std::vector<std::string> g_settings_log_texts;
// The callback receives only the text, with no context pointer, so the messages have to go into a
// global.
void collect_settings_log(const char* text) { g_settings_log_texts.emplace_back(text); }

std::string var(const char* name) {
    const char* v = std::getenv(name);
    // The marker keeps a missing variable distinct from an empty one, and a null pointer out of
    // std::string.
    return v == nullptr ? "<unset>" : v;
}

// Each test starts from no settings and leaves the environment as it found it.
class SettingsExports : public ::testing::Test {
protected:
    void SetUp() override {
        clear_all_config();
        clear_all_prompts();
        clear_audit_profile_settings();
        g_settings_log_texts.clear();
        // Installed after the clears, so the size checks count only messages from the test body.
        set_logging_callback(collect_settings_log);
    }
    void TearDown() override { set_logging_callback(nullptr); }

private:
    // As a member it is built before SetUp clears anything and destroyed after TearDown.
    test_support::EnvState restore_env_;
};

TEST_F(SettingsExports, TextSettersWriteVariablesAndRefuseBadText) {
    EXPECT_TRUE(set_db_path(""));
    CrawlConfig* c = crawl_config_new("https://example.com/");
    char* db = crawl_config_get_db_path(c);
    EXPECT_STREQ(db, "");
    free_string(db);
    crawl_free(c);

    EXPECT_FALSE(set_user_agent(nullptr));
    // The first two bytes of a three-byte UTF-8 sequence: refused, with the variable left unset.
    EXPECT_FALSE(set_locale("\xE2\x82"));
    EXPECT_EQ(var("LOCALE"), "<unset>");
    EXPECT_TRUE(set_anthropic_prompt("Review {url}"));
    EXPECT_EQ(var("ANTHROPIC_PROMPT"), "Review {url}");
    EXPECT_TRUE(set_enabled_categories("1,2"));
    clear_anthropic_prompt();
    EXPECT_EQ(var("ANTHROPIC_PROMPT"), "<unset>");
    clear_audit_profile_settings();
    EXPECT_EQ(var("ENABLED_CATEGORIES"), "<unset>");
}

TEST_F(SettingsExports, NumbersSwitchesAndProfiles) {
    set_max_pages(0);
    set_enable_semantic_analysis(2);
    set_rate_limit(18446744073709551615ull);
    EXPECT_EQ(var("ENABLE_SEMANTIC_ANALYSIS"), "true");
    CrawlConfig* c = crawl_config_new("https://example.com/");
    // Null means no limit is set, which keeps a limit of 0 distinct; a non-null result is the
    // caller's to free.
    size_t* limit = crawl_config_get_max_pages(c);
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(*limit, 0u);
    std::free(limit);
    EXPECT_EQ(crawl_config_get_rate_limit(c), 18446744073709551615ull);
    crawl_free(c);
    clear_max_pages();
    c = crawl_config_new("https://example.com/");
    EXPECT_EQ(crawl_config_get_max_pages(c), nullptr);
    crawl_free(c);

    EXPECT_TRUE(set_audit_profile(4));
    EXPECT_EQ(var("AUDIT_PROFILE"), "quick");
    EXPECT_FALSE(set_audit_profile(6));
    EXPECT_EQ(var("AUDIT_PROFILE"), "quick");
}

TEST_F(SettingsExports, TemplateDirectorySetting) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "qm_settings_tpl";
    fs::create_directories(dir);
    std::ofstream(dir / "page.html") << "x";
    // The leading space is ignored when looking for the directory but kept in the variable.
    EXPECT_TRUE(set_html_templates_dir((" " + dir.string()).c_str()));
    EXPECT_EQ(var("HTML_TEMPLATES_DIR"), " " + dir.string());
    EXPECT_FALSE(set_html_templates_dir("/nonexistent/tpl"));
    EXPECT_EQ(var("HTML_TEMPLATES_DIR"), " " + dir.string());
    ASSERT_EQ(g_settings_log_texts.size(), 1u);
    EXPECT_EQ(g_settings_log_texts[0], "HTML template directory /nonexistent/tpl does not exist");
    EXPECT_TRUE(set_html_templates_dir("   "));
    EXPECT_EQ(var("HTML_TEMPLATES_DIR"), "<unset>");
    EXPECT_FALSE(set_html_templates_dir(nullptr));
    fs::remove_all(dir);
}

TEST_F(SettingsExports, LogFileFailureReportsThroughTheCallback) {
    const std::string good = ::testing::TempDir() + "qm_settings.log";
    EXPECT_TRUE(set_log_file(good.c_str()));
    EXPECT_EQ(var("LOG_FILE"), good);
    EXPECT_FALSE(set_log_file("/nonexistent-dir/q.log"));
    // Unlike a refused template directory, a log path that fails to open still replaces the
    // earlier value.
    EXPECT_EQ(var("LOG_FILE"), "/nonexistent-dir/q.log");
    ASSERT_EQ(g_settings_log_texts.size(), 1u);
    EXPECT_EQ(g_settings_log_texts[0], "Could not open log file /nonexistent-dir/q.log: No such file or directory");
    EXPECT_TRUE(set_log_file(""));
    EXPECT_EQ(var("LOG_FILE"), "<unset>");
}

TEST_F(SettingsExports, VersionIsAFreshBufferEachCall) {
    char* a = get_version();
    char* b = get_version();
    ASSERT_NE(a, nullptr);
    // Both buffers are still held here, so different addresses prove separate allocations.
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, "26.11.9");
    EXPECT_STREQ(b, "26.11.9");
    free_string(a);
    crawl_config_free_string(b);
}

TEST_F(SettingsExports, ClearAllConfigLeavesPromptsAlone) {
    set_db_path("x.db");
    set_openai_prompt("p");
    clear_all_config();
    EXPECT_EQ(var("DB_PATH"), "<unset>");
    EXPECT_EQ(var("OPENAI_PROMPT"), "p");
    clear_all_prompts();
    EXPECT_EQ(var("OPENAI_PROMPT"), "<unset>");
}

}  // namespace
