// The configuration object as a C host sees it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quillmark.h"

namespace {

// Drives the configuration object through its C functions: crawl_config_new creates it, setters
// and getters work on the handle, and crawl_free ends it. Texts returned by getters belong to the
// caller and go back through crawl_config_free_string, which take_config does; a page limit is
// returned as a pointer to release with free(). The fixture calls clear_all_config() before and
// after each test, since tests leave environment variables such as MAX_PAGES set. Log texts are
// gathered in this global because the callback receives nothing but the text.
std::vector<std::string> g_callback_texts;
// Stores a copy, so the text has to be valid only during the call.
void collect(const char* text) { g_callback_texts.emplace_back(text); }

// Copies the text before releasing it. The "<null>" marker lets a single comparison tell an unset
// value from an empty one.
std::string take_config(char* s) {
    if (s == nullptr) return "<null>";
    std::string out(s);
    crawl_config_free_string(s);
    return out;
}

class CrawlConfigExports : public ::testing::Test {
protected:
    // The callback is registered last, so messages from clearing the settings would not be counted
    // by a test.
    void SetUp() override {
        clear_all_config();
        g_callback_texts.clear();
        set_logging_callback(collect);
    }
    void TearDown() override {
        // Unregistered before the settings are cleared, so that step cannot add texts either.
        set_logging_callback(nullptr);
        clear_all_config();
    }
};

TEST_F(CrawlConfigExports, DefaultsWithNoSettings) {
    CrawlConfig* c = crawl_config_new("");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(take_config(crawl_config_get_url(c)), "");
    EXPECT_EQ(take_config(crawl_config_get_db_path(c)), "crawl.db");
    EXPECT_EQ(take_config(crawl_config_get_locale(c)), "en");
    EXPECT_EQ(take_config(crawl_config_get_user_agent(c)), "quillmark v26.11.9");
    EXPECT_EQ(take_config(crawl_config_get_device(c)), "auto");
    EXPECT_EQ(take_config(crawl_config_get_audit_profile(c)), "full");
    EXPECT_EQ(take_config(crawl_config_get_anthropic_model(c)), "claude-haiku-4-5");
    EXPECT_EQ(take_config(crawl_config_get_openai_model(c)), "gpt-5.6-luna");
    EXPECT_EQ(take_config(crawl_config_get_gemini_model(c)), "gemini-3.5-flash-lite");
    EXPECT_EQ(take_config(crawl_config_get_deepseek_model(c)), "deepseek-flash");
    EXPECT_EQ(take_config(crawl_config_get_log_file(c)), "<null>");
    EXPECT_EQ(take_config(crawl_config_get_semantic_query(c)), "<null>");
    EXPECT_EQ(crawl_config_get_concurrent_requests(c), 20u);
    EXPECT_EQ(crawl_config_get_rate_limit(c), 50u);
    EXPECT_EQ(crawl_config_get_query_limit(c), 10u);
    // No limit is a null pointer, which leaves 0 free to be a real limit.
    EXPECT_EQ(crawl_config_get_max_pages(c), nullptr);
    EXPECT_FALSE(crawl_config_get_spa(c));
    EXPECT_FALSE(crawl_config_get_enable_semantic_analysis(c));
    crawl_free(c);
}

TEST_F(CrawlConfigExports, EnvironmentNumbersMustBePlainUnsignedDecimals) {
    struct Case {
        const char* value;
        bool set;
        // Compared only where a limit is expected; the zeros in the refused rows are fillers.
        std::size_t limit;
    };
    // One leading plus is accepted, but a second sign, a minus, a trailing space or an exponent
    // makes the value count as unset. 18446744073709551615 is 2^64 - 1 and still fits; one more is
    // refused instead of wrapping to 0.
    const Case cases[] = {
        {"+25", true, 25},   {"25", true, 25},     {"0", true, 0},       {"25 ", false, 0},
        {"-1", false, 0},    {"+", false, 0},      {"", false, 0},       {"18446744073709551616", false, 0},
        {"++1", false, 0},   {"1e3", false, 0},    {"18446744073709551615", true, static_cast<std::size_t>(-1)},
    };
    for (const auto& k : cases) {
        ::setenv("MAX_PAGES", k.value, 1);
        CrawlConfig* c = crawl_config_new("https://example.com/");
        size_t* limit = crawl_config_get_max_pages(c);
        EXPECT_EQ(limit != nullptr, k.set) << k.value;
        if (limit != nullptr) {
            EXPECT_EQ(*limit, k.limit) << k.value;
        }
        // Correct for the refused values too, as free() does nothing with a null pointer.
        std::free(limit);
        crawl_free(c);
    }
    ::setenv("CONCURRENT_REQUESTS", "4294967297", 1);  // 2^32 + 1
    CrawlConfig* c = crawl_config_new("https://example.com/");
    // 4294967297 - 4294967296 = 1: the getter returns what is left in the low 32 bits.
    EXPECT_EQ(crawl_config_get_concurrent_requests(c), 1u);
    crawl_free(c);
}

TEST_F(CrawlConfigExports, EnvironmentTextsAndSemanticSwitch) {
    struct Case {
        const char* value;
        bool on;
    };
    // Of these four, just the exact lower-case text turns the switch on; other spellings and "1"
    // leave it off.
    for (const Case k : {Case{"true", true}, Case{"True", false}, Case{"1", false}, Case{"TRUE", false}}) {
        ::setenv("ENABLE_SEMANTIC_ANALYSIS", k.value, 1);
        CrawlConfig* c = crawl_config_new("https://example.com/");
        EXPECT_EQ(crawl_config_get_enable_semantic_analysis(c), k.on) << k.value;
        crawl_free(c);
    }
    ::setenv("USER_AGENT", "bot/1", 1);
    ::setenv("LOCALE", "es", 1);
    ::setenv("DEVICE_TYPE", "mobile", 1);
    ::setenv("DB_PATH", "\xFF", 1);  // invalid UTF-8 is ignored
    // The variables are read while the object is created, so they must be set before this call.
    CrawlConfig* c = crawl_config_new("https://example.com/");
    EXPECT_EQ(take_config(crawl_config_get_user_agent(c)), "bot/1");
    EXPECT_EQ(take_config(crawl_config_get_locale(c)), "es");
    EXPECT_EQ(take_config(crawl_config_get_device(c)), "mobile");
    // The ignored value leaves the built-in default in place.
    EXPECT_EQ(take_config(crawl_config_get_db_path(c)), "crawl.db");
    crawl_free(c);
    ::unsetenv("DB_PATH");
}

TEST_F(CrawlConfigExports, SettersRefuseInvalidTextsAndNullUnsetsOptionals) {
    CrawlConfig* c = crawl_config_new("https://example.com/");
    // 0xC3 opens a two-byte UTF-8 sequence that ends here unfinished, so the setter keeps the
    // earlier value.
    crawl_config_set_locale(c, "\xC3");
    EXPECT_EQ(take_config(crawl_config_get_locale(c)), "en");
    // The locale must have a value, so null changes nothing, in contrast to the database path
    // below.
    crawl_config_set_locale(c, nullptr);
    EXPECT_EQ(take_config(crawl_config_get_locale(c)), "en");
    crawl_config_set_locale(c, "zh-CN");
    EXPECT_EQ(take_config(crawl_config_get_locale(c)), "zh-CN");

    // An optional text: null removes the value, the default included, and the getter then returns
    // null.
    crawl_config_set_db_path(c, nullptr);
    EXPECT_EQ(take_config(crawl_config_get_db_path(c)), "<null>");
    crawl_config_set_db_path(c, "");
    EXPECT_EQ(take_config(crawl_config_get_db_path(c)), "");
    crawl_config_set_log_file(c, "a.log");
    // A refused text does not unset an optional value either; the earlier file name stays.
    crawl_config_set_log_file(c, "\xFF");
    EXPECT_EQ(take_config(crawl_config_get_log_file(c)), "a.log");

    // Flags arrive as int, and a negative number counts as on just as 1 does.
    crawl_config_set_enable_word_cloud(c, -3);
    EXPECT_TRUE(crawl_config_get_enable_word_cloud(c));
    // The limit is passed by pointer so that null can mean no limit.
    const size_t limit = 7;
    crawl_config_set_max_pages(c, &limit);
    size_t* got = crawl_config_get_max_pages(c);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, 7u);
    // The getter hands out an allocation of its own, so freeing it leaves the configuration
    // intact.
    std::free(got);
    crawl_config_set_max_pages(c, nullptr);
    EXPECT_EQ(crawl_config_get_max_pages(c), nullptr);

    // Three calls leave two segments: the one with a null pattern adds nothing, a damaged byte in
    // the name does not stop a segment from being added, and the repeated pair is not merged with
    // the first.
    crawl_config_add_segment(c, "bad\xFFname", "^/x");
    crawl_config_add_segment(c, "n", nullptr);
    crawl_config_add_segment(c, "bad\xFFname", "^/x");
    EXPECT_EQ(crawl_config_get_segment_count(c), 2u);
    crawl_config_clear_segments(c);
    EXPECT_EQ(crawl_config_get_segment_count(c), 0u);

    // Null handles are harmless everywhere.
    crawl_config_set_rate_limit(nullptr, 5);
    crawl_config_set_db_path(nullptr, "x");
    // Without a handle, the numeric getters answer 0 and the flag getter answers false.
    EXPECT_EQ(crawl_config_get_rate_limit(nullptr), 0u);
    EXPECT_EQ(crawl_config_get_segment_count(nullptr), 0u);
    EXPECT_FALSE(crawl_config_get_spa(nullptr));
    // A URL that is not valid UTF-8 yields no object, so there is nothing to free here.
    EXPECT_EQ(crawl_config_new("\xFF"), nullptr);
    crawl_free(c);
}

TEST_F(CrawlConfigExports, TemplateDirectoryIsStoredEvenWhenRejected) {
    CrawlConfig* c = crawl_config_new("https://example.com/");
    crawl_config_set_html_templates_dir(c, "/nonexistent/templates");
    EXPECT_EQ(take_config(crawl_config_get_html_templates_dir(c)), "/nonexistent/templates");
    // The missing directory is reported once, and the path is stored all the same, so a host has
    // to watch the callback to learn of it.
    ASSERT_EQ(g_callback_texts.size(), 1u);
    EXPECT_EQ(g_callback_texts[0], "HTML template directory /nonexistent/templates does not exist");
    crawl_config_set_html_templates_dir(c, nullptr);
    EXPECT_EQ(take_config(crawl_config_get_html_templates_dir(c)), "<null>");
    // Unsetting the directory adds no second message.
    EXPECT_EQ(g_callback_texts.size(), 1u);
    crawl_free(c);
}

// Every text and flag export pair behaves alike: the exports are made from one pattern per kind.
TEST_F(CrawlConfigExports, EveryTextAndFlagPairFollowsItsKind) {
    using TextSetter = void (*)(CrawlConfig*, const char*);
    using TextGetter = char* (*)(const CrawlConfig*);
    struct TextPair {
        const char* name;
        TextSetter set;
        TextGetter get;
        bool optional;  // null unsets
    };
    // The last column decides the result after a null is set. A new pair of exports belongs in
    // this table, with true if null may unset it.
    const TextPair texts[] = {
        {"locale", crawl_config_set_locale, crawl_config_get_locale, false},
        {"user_agent", crawl_config_set_user_agent, crawl_config_get_user_agent, false},
        {"device", crawl_config_set_device, crawl_config_get_device, false},
        {"audit_profile", crawl_config_set_audit_profile, crawl_config_get_audit_profile, false},
        {"anthropic_model", crawl_config_set_anthropic_model, crawl_config_get_anthropic_model, false},
        {"deepseek_model", crawl_config_set_deepseek_model, crawl_config_get_deepseek_model, false},
        {"openai_model", crawl_config_set_openai_model, crawl_config_get_openai_model, false},
        {"gemini_model", crawl_config_set_gemini_model, crawl_config_get_gemini_model, false},
        {"log_file", crawl_config_set_log_file, crawl_config_get_log_file, true},
        {"db_path", crawl_config_set_db_path, crawl_config_get_db_path, true},
        {"semantic_query", crawl_config_set_semantic_query, crawl_config_get_semantic_query, true},
        {"anthropic_prompt_file", crawl_config_set_anthropic_prompt_file, crawl_config_get_anthropic_prompt_file, true},
        {"deepseek_prompt_file", crawl_config_set_deepseek_prompt_file, crawl_config_get_deepseek_prompt_file, true},
        {"openai_prompt_file", crawl_config_set_openai_prompt_file, crawl_config_get_openai_prompt_file, true},
        {"gemini_prompt_file", crawl_config_set_gemini_prompt_file, crawl_config_get_gemini_prompt_file, true},
    };
    CrawlConfig* c = crawl_config_new("https://example.com/");
    for (const auto& pair : texts) {
        // 0xC3 0xA9 is a complete two-byte character and must come back byte for byte. Its first
        // byte alone, set next, must be refused and leave this value standing.
        pair.set(c, "v\xC3\xA9");
        EXPECT_EQ(take_config(pair.get(c)), "v\xC3\xA9") << pair.name;
        pair.set(c, "\xC3");
        EXPECT_EQ(take_config(pair.get(c)), "v\xC3\xA9") << pair.name;
        pair.set(c, "");
        EXPECT_EQ(take_config(pair.get(c)), "") << pair.name;
        pair.set(c, nullptr);
        // For a text that is not optional, null is ignored, so the empty text set just before is
        // still there.
        EXPECT_EQ(take_config(pair.get(c)), pair.optional ? "<null>" : "") << pair.name;
        pair.set(nullptr, "x");
        // Compared with nullptr directly, as no string is allocated that would have to be freed.
        EXPECT_EQ(pair.get(nullptr), nullptr) << pair.name;
    }

    using FlagSetter = void (*)(CrawlConfig*, int);
    using FlagGetter = bool (*)(const CrawlConfig*);
    const std::pair<FlagSetter, FlagGetter> flags[] = {
        {crawl_config_set_spa, crawl_config_get_spa},
        {crawl_config_set_is_sitemap, crawl_config_get_is_sitemap},
        {crawl_config_set_disable_external_links, crawl_config_get_disable_external_links},
        {crawl_config_set_ignore_robots, crawl_config_get_ignore_robots},
        {crawl_config_set_use_anthropic, crawl_config_get_use_anthropic},
        {crawl_config_set_use_deepseek, crawl_config_get_use_deepseek},
        {crawl_config_set_use_openai, crawl_config_get_use_openai},
        {crawl_config_set_use_gemini, crawl_config_get_use_gemini},
        {crawl_config_set_enable_semantic_analysis, crawl_config_get_enable_semantic_analysis},
        {crawl_config_set_enable_tree_graph, crawl_config_get_enable_tree_graph},
        {crawl_config_set_enable_force_directed_graph, crawl_config_get_enable_force_directed_graph},
        {crawl_config_set_enable_word_cloud, crawl_config_get_enable_word_cloud},
    };
    // The first check needs a flag that starts as off, so one with a default of on could not join
    // the table unchanged. 2 is used to show that values other than 1 turn a flag on.
    for (const auto& [set, get] : flags) {
        EXPECT_FALSE(get(c));
        set(c, 2);
        EXPECT_TRUE(get(c));
        set(c, 0);
        EXPECT_FALSE(get(c));
        set(nullptr, 1);
        EXPECT_FALSE(get(nullptr));
    }

    // The largest 32-bit value must come back whole. The rate limit below is tried with 2^40,
    // which would turn into 0 if it were cut to 32 bits.
    crawl_config_set_query_limit(c, 4294967295u);
    EXPECT_EQ(crawl_config_get_query_limit(c), 4294967295u);
    crawl_config_set_rate_limit(c, 1ull << 40);
    EXPECT_EQ(crawl_config_get_rate_limit(c), 1ull << 40);
    crawl_config_set_concurrent_requests(c, 0);
    // The object keeps the 0 it was given; raising it to 1 is left to CrawlPlan::from.
    EXPECT_EQ(crawl_config_get_concurrent_requests(c), 0u);
    crawl_free(c);
}

}  // namespace
