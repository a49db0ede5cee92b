// One crawl, through the C interface, of a local site whose pages carry script, style, form,
// image, hreflang and accessibility problems: the stored page records carry every technical
// audit's results and findings, and so does the JSON export of the crawl.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/storage/crawl_database.h"
#include "support/local_server.h"

namespace {

namespace fs = std::filesystem;
using sitelens::storage::CrawlDatabase;

// A page with one problem of each kind.
constexpr const char* PROBLEM_PAGE = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf8">
<title>Problems</title>
<meta name="description" content="A page that carries a problem for each technical audit of the crawl.">
<link rel="stylesheet" href="/site.css">
<link rel="alternate" hreflang="en" href="/en/">
<link rel="alternate" hreflang="fr" href="https://example.invalid/fr/">
<script src="/app.js"></script>
<style>
.a { color: red !important }
.a { margin: 0 }
</style>
</head>
<body>
<h1>Problems</h1>
<h3>Skipped a level</h3>
<img src="/photo.png">
<a href="/second"></a>
<button onclick="go"></button>
<form method="post" action="/login"><input name="password" type="text"></form>
<script>console.log("debug"); document.write("x");</script>
<p>Written 2024-01-05 and 05/01/2024.</p>
</body>
</html>)";

// The control page: it sets a language, a viewport and a well-spelled charset, so the language and
// viewport findings of the first page must not show up here and its accessibility score stays at
// 100.
constexpr const char* SECOND_PAGE = R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Second</title>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body><h1>Second page</h1><p>Nothing much to see on the second page of the site.</p><a href="/">home</a></body></html>)";

// Each run works in its own temporary directory named after the process id, so test processes
// running side by side do not share a database file.
class TechnicalAuditsCrawl : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qm_audits_crawl_" + std::to_string(::getpid()));
        // Process ids are reused, so a run that died before TearDown may have left a database
        // under this name. Its old sessions would mix with the new one, and the test reads
        // whichever session comes first. Removing a path that does not exist is not an error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_path_ = (dir_ / "crawl.db").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string db_path_;
};

// Collects the keys as a set: repeated findings collapse into one entry and warnings whose key is
// null are skipped. The result therefore answers whether a finding is present, not how often it
// occurs.
std::set<std::string> keys_of(const nlohmann::json& warnings) {
    std::set<std::string> out;
    for (const auto& w : warnings)
        if (w["key"].is_string()) out.insert(w["key"].get<std::string>());
    return out;
}

// Runs in three stages: serve and crawl the site, read the records back from the database file,
// then export that file and search the text.
TEST_F(TechnicalAuditsCrawl, StoredRecordsCarryEveryAuditsResultsAndFindings) {
    test_support::LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(PROBLEM_PAGE, "text/html"); });
    // The only reference to this path is the anchor without text on the first page, so the record
    // looked up near the end also shows that the crawler follows such a link.
    site.server().Get("/second", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(SECOND_PAGE, "text/html");
    });
    site.server().Get("/site.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("body{}", "text/css");
    });
    site.server().Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("void 0;", "application/javascript");
    });
    site.start();

    CrawlConfig* config = crawl_config_new(site.url("/").c_str());
    crawl_config_set_db_path(config, db_path_.c_str());
    crawl_config_set_rate_limit(config, 0);
    // The hreflang link for fr names a host under .invalid, a domain reserved never to resolve.
    // With external links off, the test needs nothing beyond the local server.
    crawl_config_set_disable_external_links(config, 1);
    // The database is opened right after this call and the release of the config, so the test
    // relies on crawl() returning only once the page records are written.
    crawl(config);
    crawl_free(config);

    auto db = CrawlDatabase::create(db_path_);
    ASSERT_TRUE(db);
    const auto sessions = db->get_all_crawl_sessions();
    ASSERT_TRUE(sessions && !sessions->empty());
    const auto row = db->get_page_by_url_and_session(site.url("/"), sessions->front().crawl_session_id);
    // Three layers are checked in order: the query worked, a row was found, and the row has an id.
    // It must be an ASSERT because the next line dereferences all three.
    ASSERT_TRUE(row && *row && (*row)->id);
    const auto outputs = db->get_analyzer_outputs(*(*row)->id);
    ASSERT_TRUE(outputs);
    // Starts as JSON null and stays so if no output is named complete_analysis. The is_object
    // assertion has to come before the lookups, since operator[] on a null value would quietly
    // turn it into an object with null members.
    nlohmann::json stored;
    for (const auto& output : *outputs)
        if (output.analyzer_name == "complete_analysis") stored = nlohmann::json::parse(output.output_data);
    ASSERT_TRUE(stored.is_object());

    // Web vitals: the six metrics' map (no LCP candidate here: five), a score and recommendations.
    EXPECT_TRUE(stored["web_vitals_metrics"].contains("First Input Delay"));
    EXPECT_TRUE(stored["web_vitals_metrics"].contains("Total Blocking Time"));
    EXPECT_LT(stored["web_vitals_score"].get<double>(), 100.0);
    EXPECT_FALSE(stored["web_vitals_recommendations"].empty());

    // CSS, JavaScript and accessibility records.
    ASSERT_TRUE(stored["css_analysis"].is_object());
    // Both counts come from the inline style block: its single !important sits on the color, and
    // .a opens two rules, which make one duplicate entry and not two.
    EXPECT_EQ(stored["css_analysis"]["important_declarations"].size(), 1u);
    EXPECT_EQ(stored["css_analysis"]["potential_duplicates"].size(), 1u);
    ASSERT_TRUE(stored["javascript_analysis"].is_object());
    // The external script in the head and the inline one in the body. The external one comes
    // first, and its url is stored as written in src, not resolved against the page address.
    EXPECT_EQ(stored["javascript_analysis"]["scripts"].size(), 2u);
    EXPECT_EQ(stored["javascript_analysis"]["scripts"][0]["url"], "/app.js");
    ASSERT_TRUE(stored["accessibility_analysis"].is_object());
    // Missing alt, empty link, empty button, form label, lang, heading hierarchy.
    EXPECT_EQ(stored["accessibility_analysis"]["violations"].size(), 6u);
    // The six violations cost 30 of 100 points together. A new violation type that matches this
    // page, or a changed weight, moves this number.
    EXPECT_EQ(stored["accessibility_analysis"]["score"], 70.0);
    // An http page: no certificate lookup.
    EXPECT_TRUE(stored["ssl_expiration_date"].is_null());

    const auto keys = keys_of(stored["warnings"]);
    // Only presence is checked, so additional findings do not fail the test. Some of the triggers
    // in the page: the charset spelled utf8, en and fr alternates without an x-default, the dates
    // 2024-01-05 and 05/01/2024 side by side, and a field named password with type text.
    for (const char* key : {"web_vitals.found_blocking_scripts", "web_vitals.no_critical_css", "perf.image_dimensions",
                            "mobile.missing_viewport", "mobile.media_query_missing", "perf.script_blocking",
                            "perf.image_not_optimized", "css.important_usage", "css.duplicate_selector",
                            "acc.missing_alt_text", "acc.heading_hierarchy", "acc.missing_lang", "i18n.missing_lang",
                            "i18n.invalid_url_hreflang", "i18n.missing_x_default", "i18n.non_standard_charset",
                            "i18n.multiple_date_formats", "security.inline_script_no_nonce",
                            "security.form_missing_csrf", "security.password_field_type", "js.blocking_render",
                            "js.console_log", "js.document_write", "js.inline_event_handler"}) {
        EXPECT_TRUE(keys.count(key)) << key;
    }

    // The second page has a viewport and a language: none of those findings.
    const auto second = db->get_page_by_url_and_session(site.url("/second"), sessions->front().crawl_session_id);
    ASSERT_TRUE(second && *second && (*second)->id);
    const auto second_outputs = db->get_analyzer_outputs(*(*second)->id);
    ASSERT_TRUE(second_outputs);
    for (const auto& output : *second_outputs) {
        if (output.analyzer_name != "complete_analysis") continue;
        const auto page = nlohmann::json::parse(output.output_data);
        const auto second_keys = keys_of(page["warnings"]);
        EXPECT_FALSE(second_keys.count("mobile.missing_viewport"));
        EXPECT_FALSE(second_keys.count("acc.missing_lang"));
        EXPECT_EQ(page["accessibility_analysis"]["score"], 100.0);
    }

    // The JSON export carries the same records.
    const auto report = (dir_ / "report.json").string();
    // The export gets the path and not the open handle, so it must be able to read the file while
    // db still has it open.
    ASSERT_TRUE(export_to_json(db_path_.c_str(), report.c_str()));
    std::ifstream in(report);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named text instead of reading the file.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The quotes belong to the search text. They rule out matches inside longer names, and also
    // records embedded as an escaped string, where a backslash would stand before the closing
    // quote.
    for (const char* member : {"\"css_analysis\"", "\"javascript_analysis\"", "\"accessibility_analysis\"",
                               "\"web_vitals_metrics\"", "\"css.duplicate_selector\"", "\"js.console_log\"",
                               "\"security.form_missing_csrf\"", "\"i18n.missing_x_default\""}) {
        EXPECT_NE(text.find(member), std::string::npos) << member;
    }
}

}  // namespace
