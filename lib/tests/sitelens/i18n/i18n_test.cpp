/*
 * Checks the message catalogue built into the library: key counts, placeholders, colour codes and
 * help links, then the lookups that read them. Several tests parse the embedded JSON through
 * table_of and compare it with what an I18n object answers, so the raw tables and the class check
 * each other. Others go through t, tf and help_link, which read one process-wide catalogue. The
 * test that replaces that catalogue must put English back, because expected texts elsewhere are
 * English.
 */
#include "sitelens/i18n/i18n.h"

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/i18n/built_in_tables.h"
#include "sitelens/log/log.h"
#include "sitelens/utils/env.h"
#include "support/log_state.h"

namespace sitelens::i18n {
namespace {

using Table = std::map<std::string, std::string>;

// Parses the embedded JSON without going through I18n, so tests compare against the raw table. An
// unknown locale gives an empty table.
Table table_of(const std::string& locale) {
    for (const auto& [name, text] : built_in_translations())
        if (name == locale) return nlohmann::json::parse(text).at("messages").get<Table>();
    return {};
}

// Without a dot, find returns npos and substr takes the whole key.
std::string prefix_of(const std::string& key) { return key.substr(0, key.find('.')); }

std::map<std::string, int> count_by_prefix(const Table& table) {
    std::map<std::string, int> counts;
    for (const auto& [key, text] : table) ++counts[prefix_of(key)];
    return counts;
}

TEST(Catalogue, KeyCountsPerLocaleAndPrefix) {
    struct Row {
        const char* prefix;
        int en, es, zh, links;
    };
    // The last column counts the English keys that have a help link. The columns add up to the
    // totals checked elsewhere: 434, 378 and 375 keys, and 240 links, so adding or removing a key
    // changes its row and a total together.
    const Row rows[] = {
        {"ai_readiness", 26, 26, 26, 26}, {"anthropic", 5, 5, 5, 0},    {"content", 9, 9, 9, 7},
        {"crawl", 1, 1, 1, 0},            {"css", 14, 14, 14, 14},      {"deepseek", 2, 2, 2, 0},
        {"external_link", 2, 2, 2, 2},    {"field_vitals", 7, 7, 7, 7}, {"gemini", 2, 2, 2, 0},
        {"http", 3, 3, 3, 0},             {"i18n", 13, 13, 13, 12},     {"js", 18, 18, 18, 18},
        {"link", 26, 21, 21, 12},         {"log", 141, 90, 90, 0},      {"meta", 37, 37, 37, 26},
        {"mobile", 23, 23, 23, 23},       {"openai", 5, 5, 5, 0},       {"perf", 23, 23, 23, 23},
        {"security", 15, 15, 13, 11},     {"structured_data", 6, 6, 6, 6}, {"url", 17, 17, 16, 17},
        {"web_vitals", 39, 39, 39, 36},
    };
    const auto en = count_by_prefix(table_of("en"));
    const auto es = count_by_prefix(table_of("es"));
    const auto zh = count_by_prefix(table_of("zh-CN"));
    const auto catalogue = I18n::create("en");
    ASSERT_TRUE(catalogue);
    std::map<std::string, int> links;
    for (const auto& [key, text] : table_of("en"))
        if (catalogue->get_link(key)) ++links[prefix_of(key)];

    for (const auto& row : rows) {
        SCOPED_TRACE(row.prefix);
        EXPECT_EQ(en.count(row.prefix) ? en.at(row.prefix) : 0, row.en);
        EXPECT_EQ(es.count(row.prefix) ? es.at(row.prefix) : 0, row.es);
        EXPECT_EQ(zh.count(row.prefix) ? zh.at(row.prefix) : 0, row.zh);
        EXPECT_EQ(links.count(row.prefix) ? links.at(row.prefix) : 0, row.links);
    }
    // Each row expects at least one English key, so equal sizes mean that no English prefix lacks
    // a row.
    EXPECT_EQ(en.size(), std::size(rows));
    EXPECT_EQ(catalogue->key_count("en"), 434u);
    EXPECT_EQ(catalogue->key_count("es"), 378u);
    EXPECT_EQ(catalogue->key_count("zh-CN"), 375u);
}

TEST(Catalogue, TranslationsKeepEveryPlaceholderAndColourCode) {
    const Table en = table_of("en");
    // The tables hold colour codes as written-out text, a backslash followed by x1b[91m, not as an
    // ESC byte, so the pattern matches a literal backslash.
    const std::regex placeholder(R"(\{[A-Za-z_]+\}|\\x1b\[[0-9]+m)");
    // A multiset ignores order, which a translation may change, but counts repeats: a text that
    // uses {url} twice needs it twice in its translation.
    auto tokens = [&](const std::string& text) {
        std::multiset<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
            found.insert(it->str());
        return found;
    };
    for (const char* locale : {"es", "zh-CN"}) {
        for (const auto& [key, text] : table_of(locale)) {
            // Stops before en.at could throw on a stray key. The check goes one way only: a key
            // that the translation lacks passes, as the lower counts for es and zh-CN require.
            ASSERT_TRUE(en.count(key)) << locale << " has a key English lacks: " << key;
            EXPECT_EQ(tokens(text), tokens(en.at(key))) << locale << " " << key;
        }
    }
}

TEST(Catalogue, ExactlyTheListedFindingKeysHaveNoHelpLink) {
    const std::set<std::string> without_link = {
        "content.missing_h1", "content.multiple_h1", "i18n.multiple_number_formats", "link.broken_external",
        "link.broken_internal", "link.client_error", "link.external_link_found", "link.failed_check",
        "link.failed_check_error", "link.failed_check_external", "link.file_size_check_error", "link.large_file",
        "link.missing_fragment", "link.redirect_check_error", "link.server_error", "link.to_redirect",
        "link.unexpected_mime", "meta.canonical_fragment", "meta.canonical_invalid", "meta.canonical_query",
        "meta.duplicate_description", "meta.duplicate_title", "meta.empty_essential", "meta.keyword_too_long",
        "meta.missing_title", "meta.page_noindex", "meta.title_too_long", "meta.too_many_keywords",
        "security.category_content", "security.dangerous_pattern", "security.remove_unsafe_content",
        "security.use_addeventlistener", "web_vitals.recommendation_fix_layout_shift",
        "web_vitals.recommendation_improve_metric", "web_vitals.recommendation_optimize_resource"};
    const std::set<std::string> unlinked_prefixes = {"anthropic", "deepseek", "openai", "gemini", "crawl", "http", "log"};
    const std::map<std::string, std::string> page_of_prefix = {
        {"ai_readiness", "ai-readiness-analyzer"}, {"content", "content-analyzer"}, {"css", "css-analyzer"},
        {"external_link", "external-link-analyzer"}, {"field_vitals", "field-vitals-analyzer"},
        {"i18n", "internationalization-analyzer"}, {"js", "javascript-analyzer"}, {"link", "link-analyzer"},
        {"meta", "metadata-analyzer"}, {"mobile", "mobile-analyzer"}, {"perf", "performance-analyzer"},
        {"security", "security-analyzer"}, {"structured_data", "structured-data-analyzer"},
        {"url", "url-analyzer"}, {"web_vitals", "web-vitals-analyzer"}};
    // Keys documented on another prefix's page; an entry here wins over page_of_prefix. So
    // js.blocking_render must lead to performance-analyzer, not to javascript-analyzer.
    const std::map<std::string, std::string> cross_pages = {
        {"js.blocking_render", "performance-analyzer"}, {"web_vitals.font_missing_display", "performance-analyzer"},
        {"web_vitals.missing_preconnect", "performance-analyzer"}, {"js.missing_crossorigin", "security-analyzer"},
        {"link.url_too_long", "url-analyzer"}, {"meta.schema_missing_property", "structured-data-analyzer"},
        {"perf.font_not_woff2", "web-vitals-analyzer"}, {"security.inline_event_handler", "javascript-analyzer"},
        {"url.tracking_param", "link-analyzer"}, {"url.unsafe_character", "link-analyzer"}};

    const auto catalogue = I18n::create("en");
    ASSERT_TRUE(catalogue);
    const std::string base = help_base_url() + "/en/technical-seo/";
    int linked = 0;
    for (const auto& [key, text] : table_of("en")) {
        const auto link = catalogue->get_link(key);
        const std::string prefix = prefix_of(key);
        if (without_link.count(key) || unlinked_prefixes.count(prefix)) {
            EXPECT_FALSE(link) << key;
            continue;
        }
        ASSERT_TRUE(link) << key;
        ++linked;
        const std::string page = cross_pages.count(key) ? cross_pages.at(key) : page_of_prefix.at(prefix);
        // What follows the page and its slash must be a single lower-case slug: for
        // url.trailing_slash the page is url-analyzer and the rest is trailing-slash-in-url.
        EXPECT_EQ(link->rfind(base + page + "/", 0), 0u) << key << " -> " << *link;
        EXPECT_TRUE(std::regex_match(link->substr(base.size() + page.size() + 1), std::regex("[a-z0-9]+(-[a-z0-9]+)*")))
            << *link;
    }
    // The sum of the links column in the count test; a link gained or lost changes both.
    EXPECT_EQ(linked, 240);
}

TEST(Catalogue, ErrorLinesAreRedAndSuccessLinesGreen) {
    const Table en = table_of("en");
    for (const char* key : {"log.crawl_error", "log.http_error", "log.onnx_candidate_embedding_error",
                            "log.onnx_extractor_init_failed", "log.onnx_keyword_extraction_error",
                            "log.page_analysis_error", "log.database_error"})
        EXPECT_EQ(en.at(key).rfind("\\x1b[91m", 0), 0u) << key;
    EXPECT_EQ(en.at("log.crawl_completed"), "\\x1b[92mCrawl completed successfully!\\x1b[0m");
}

TEST(Catalogue, LookupAndPlaceholderFilling) {
    EXPECT_EQ(t("crawl.blocked_by_robots_txt"), "Not crawled: blocked by robots.txt ({url})");
    EXPECT_EQ(t("no.such_key"), "no.such_key");
    // The first url pair uses up the placeholder, so the second finds nothing left to replace and
    // the result keeps a.
    EXPECT_EQ(tf("crawl.blocked_by_robots_txt", {{"url", "a"}, {"url", "b"}}), "Not crawled: blocked by robots.txt (a)");
    EXPECT_EQ(tf("crawl.blocked_by_robots_txt", {}), "Not crawled: blocked by robots.txt ({url})");
    // Later pairs also see text put in by earlier ones: hops first becomes {target}, then the
    // target pair fills both places with /x. Pair order matters when a value contains a
    // placeholder.
    EXPECT_EQ(tf("http.redirect_chain", {{"hops", "{target}"}, {"target", "/x"}}), "Redirects /x times before reaching /x");
    EXPECT_EQ(tf("http.client_error", {{"code", "404"}, {"unused", "x"}}), "Page returned HTTP 404");
}

// Texts a thread has read are kept per thread; a new instance or a reloaded table replaces them.
TEST(Catalogue, LookupsFollowTheProcessWideCatalogueAsItChanges) {
    const std::string key = "crawl.blocked_by_robots_txt";
    ASSERT_TRUE(I18n::init("en"));
    // Reading the text and the link before any change matters: it gives this thread something to
    // keep, so a stale copy would show up in the checks after each reload.
    const std::string english = t(key);
    EXPECT_EQ(t(key), english);
    EXPECT_EQ(help_link("url.trailing_slash"),
              std::string(QM_HELP_BASE_URL) + "/en/technical-seo/url-analyzer/trailing-slash-in-url");

    auto live = I18n::get_instance();
    ASSERT_TRUE(live);
    // Changes the instance that t and help_link read in place, without a new I18n::init, so kept
    // texts must notice a changed table as well as a changed instance.
    ASSERT_TRUE(live->load_locale_from_string("en", R"({"locale":"en","messages":{"crawl.blocked_by_robots_txt":"x"}})"));
    ASSERT_TRUE(live->load_links_from_string(R"({"url.trailing_slash":"https://h.example/t"})"));
    EXPECT_EQ(t(key), "x");
    EXPECT_EQ(help_link("url.trailing_slash"), "https://h.example/t");

    ASSERT_TRUE(I18n::init("es"));
    const auto spanish = I18n::create("es");
    ASSERT_TRUE(spanish);
    // The expected text comes from a separate catalogue. The comparison with english is needed
    // too, since both catalogues would also agree if they fell back to English.
    EXPECT_EQ(t(key), spanish->translate(key, "es"));
    EXPECT_NE(t(key), english);

    // Drops the altered and Spanish tables again; tests that run later in this process expect the
    // built-in English texts.
    ASSERT_TRUE(I18n::init("en"));
    EXPECT_EQ(t(key), english);
    EXPECT_EQ(help_link("url.trailing_slash"),
              std::string(QM_HELP_BASE_URL) + "/en/technical-seo/url-analyzer/trailing-slash-in-url");
}

TEST(Catalogue, MissingKeyIsLoggedAtErrorLevel) {
    const test_support::LogState restore;
    const std::string path = ::testing::TempDir() + "/qm_i18n_missing.log";
    std::remove(path.c_str());
    ASSERT_TRUE(log::set_log_file(path));
    EXPECT_EQ(t("log.nope"), "log.nope");
    // The file is read while it is still the log target, so the error line must have reached it by
    // the time t returns.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[ERROR] quillmark_lib::sitelens::i18n: Translation for key 'log.nope' not found in any locale"),
              std::string::npos)
        << text;
}

TEST(Catalogue, LocalesAndLoaders) {
    const auto fr = I18n::create("fr");
    ASSERT_FALSE(fr);
    EXPECT_EQ(fr.error().display(), "Default locale 'fr' is not available in built-in translations");
    auto es = I18n::create("es");
    ASSERT_TRUE(es);
    // Spanish lookups fall back to English for keys Spanish lacks.
    EXPECT_NE(es->translate("meta.title_too_long", "es"), "meta.title_too_long");

    auto catalogue = I18n::create("en");
    ASSERT_TRUE(catalogue);
    // A rejected load must leave the table untouched: after an array for messages, an object
    // without a locale and plain text, the count is still 434.
    EXPECT_FALSE(catalogue->load_locale_from_string("en", R"({"locale":"en","messages":[]})"));
    EXPECT_FALSE(catalogue->load_locale_from_string("en", R"({"messages":{}})"));
    EXPECT_FALSE(catalogue->load_locale_from_string("en", "not json"));
    EXPECT_EQ(catalogue->key_count("en"), 434u);
    // The locale argument picks the table, not the locale field in the JSON, and the extra field x
    // does no harm. A load replaces the table rather than merging into it, so 434 keys become 1.
    ASSERT_TRUE(catalogue->load_locale_from_string("en", R"({"locale":"ignored","messages":{"a.b":"text"},"x":1})"));
    EXPECT_EQ(catalogue->translate("a.b", "en"), "text");
    EXPECT_EQ(catalogue->key_count("en"), 1u);
}

TEST(Catalogue, HelpLinksUseTheConfiguredBaseUrl) {
    const auto catalogue = I18n::create("en");
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(catalogue->get_link("url.trailing_slash"),
              std::string(QM_HELP_BASE_URL) + "/en/technical-seo/url-analyzer/trailing-slash-in-url");
    EXPECT_FALSE(catalogue->get_link("log.crawl_completed"));

    env::set("QUILLMARK_HELP_BASE_URL", "https://docs.example.org/");
    // The base URL is fixed when the catalogue is created, so get_link still uses it after the
    // variable is gone. Unsetting before the ASSERT keeps the variable out of later tests even if
    // creation fails. The trailing slash is dropped, which avoids a double slash in the link.
    const auto custom = I18n::create("en");
    env::unset("QUILLMARK_HELP_BASE_URL");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->get_link("url.trailing_slash"),
              "https://docs.example.org/en/technical-seo/url-analyzer/trailing-slash-in-url");
}

}  // namespace
}  // namespace sitelens::i18n
