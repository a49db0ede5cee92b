// Whole crawls with the driver's last steps: the site-wide AI-readiness audit against a local site
// with robots.txt rules for AI crawlers and an llms.txt, the field-data run against the service
// stand-in, and the render gap of a script-built page in a real headless browser.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "crawl_logic/crawl_logic.h"
#include "quillmark.h"
#include "sitelens/findings/warning_output.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/storage/crawl_database.h"
#include "support/browser_support.h"
#include "support/failing_wal.h"
#include "support/refused_writes.h"
#include "support/field_data_service.h"
#include "support/local_server.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using sitelens::storage::CrawlDatabase;
using test_support::FieldDataService;
using test_support::LocalServer;
using test_support::LogCapture;

// The space, slash, ampersand and equals sign all need encoding in a query string. AIza stands
// before the first of them, so a search for it finds the key both raw and encoded.
const std::string KEY = "AIza key/with&odd=chars";

std::string ai_page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>";
}

// Gives each test its own directory and database, runs a whole crawl into it and reads back what
// was stored. The helpers open the database file anew, so they see what reached the file and not
// the crawl's memory.
class AiReadinessCrawl : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart; clearing the path first drops
        // anything an earlier process with the same id left.
        dir_ = fs::temp_directory_path() / ("qm_ai_crawl_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_path_ = (dir_ / "crawl.db").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    crawl_config::CrawlConfig config(const std::string& url) const {
        auto c = crawl_config::CrawlConfig::with_url(url);
        c.db_path = db_path_;
        c.rate_limit = 0;
        c.concurrent_requests = 4;
        return c;
    }

    // Runs one crawl to its end on a runtime sized by the plan. A failed crawl and a crawl without
    // a session both come back as nullopt, and the runtime is shut down before the caller looks at
    // the file.
    std::optional<std::string> run(const crawl_config::CrawlConfig& c) const {
        const auto plan = std::make_shared<const crawl_config::CrawlPlan>(crawl_config::CrawlPlan::from(c));
        sitelens::runtime::Runtime runtime({.worker_threads = plan->page_workers, .max_blocking_threads = plan->blocking_threads});
        auto session = crawl_logic::crawl_with_session_for_job(c, plan, std::nullopt, runtime);
        runtime.shutdown();
        return session ? *session : std::nullopt;
    }

    // Maps analyzer name to stored output. The row must be one read from the database, as its id
    // has to be set.
    std::map<std::string, std::string> outputs_of(const sitelens::storage::PageData& row) const {
        std::map<std::string, std::string> out;
        const auto outputs = CrawlDatabase::create(db_path_)->get_analyzer_outputs(*row.id);
        for (const auto& o : *outputs) out[o.analyzer_name] = o.output_data;
        return out;
    }

    // Joins the bytes of every file in the directory, so the search for the key covers the
    // database, files SQLite keeps beside it and the exported report.
    std::string all_bytes() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::ifstream in(entry.path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    fs::path dir_;
    std::string db_path_;
};

// Placeholders stand in for an unreadable text or a missing key, so that a comparison fails with a
// visible reason and the test does not crash.
std::vector<std::string> keys_in(const std::string& warnings_text) {
    std::vector<std::string> keys;
    const auto warnings = sitelens::page::output::warnings_from_json_text(warnings_text);
    if (!warnings) return {"(unreadable)"};
    for (const auto& w : *warnings) keys.push_back(w.key.value_or("(none)"));
    return keys;
}

TEST_F(AiReadinessCrawl, SiteAuditAndFieldDataAreStoredLoggedAndReported) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(ai_page("Home", "<a href=\"/a\">A</a> <a href=\"/b\">B</a>"), "text/html");
    });
    site.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(ai_page("Page A", "<a href=\"/\">home</a>"), "text/html");
    });
    site.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(ai_page("Page B", "<a href=\"/\">home</a>"), "text/html");
    });
    // Only GPTBot is shut out, so the crawl itself may fetch the pages while the audit has one
    // blocked training bot to report.
    site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\n", "text/plain");
    });
    site.server().Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("# Local site\n> A site for tests\n## Pages\n- [A](/a)\n- [B](b.md)\n", "text/plain");
    });
    site.start();

    FieldDataService service;
    const std::string origin = "http://127.0.0.1:" + std::to_string(site.port());
    // The origin has an LCP of 3000, the home page 5000 and /b a CLS of 0.3. Nothing is set for
    // /a, which makes it the one target with too little traffic.
    service.set(origin, {200, FieldDataService::record_body("origin", origin, FieldDataService::metrics("3000", "", ""))});
    service.set(origin + "/", {200, FieldDataService::record_body("url", origin + "/", FieldDataService::metrics("5000", "", ""))});
    service.set(origin + "/b", {200, FieldDataService::record_body("url", origin + "/b", FieldDataService::metrics("", "", "0.3"))});
    service.start();

    auto c = config(site.url("/"));
    c.crux_api_key = KEY;
    c.crux_endpoint = service.endpoint();
    LogCapture log;
    const auto session = run(c);
    ASSERT_TRUE(session);

    // The key went out percent-encoded and came back whole.
    ASSERT_EQ(service.requests().size(), 4u);
    // The four requests are one for the origin and one for each of the three pages; the origin's
    // comes first.
    EXPECT_EQ(service.requests()[0], origin + "|" + KEY + R"(|{"origin":")" + origin + "\"}");

    const auto db = CrawlDatabase::create(db_path_);
    const auto rows = *db->get_pages_by_session(*session);
    // A multimap, because the home page and the origin row share one URL.
    std::multimap<std::string, sitelens::storage::PageData> by_url;
    for (const auto& row : rows) by_url.emplace(row.url, row);
    ASSERT_EQ(rows.size(), 6u);  // three pages, two audit rows, the origin row

    const auto& robots_row = by_url.find(site.url("/robots.txt"))->second;
    // Status 0 and the marker in crawl_config tell an audit row from a crawled page.
    EXPECT_EQ(robots_row.status_code, 0);
    EXPECT_EQ(robots_row.crawl_config, R"({"ai_readiness":true})");
    EXPECT_EQ(keys_in(outputs_of(robots_row).at("warnings")), std::vector<std::string>{"ai_readiness.training_bot_blocked"});
    const auto& llms_row = by_url.find(site.url("/llms.txt"))->second;
    EXPECT_EQ(keys_in(outputs_of(llms_row).at("warnings")),
              std::vector<std::string>{"ai_readiness.llms_txt_unresolvable_links"});

    // The crawled home page holds its own record; the origin row (same URL, stored last) the site's.
    const auto homes = by_url.equal_range(site.url("/"));
    ASSERT_EQ(std::distance(homes.first, homes.second), 2);
    // Chosen by status code, not by place, since rows with the same URL come back in the order
    // they were read.
    const auto& crawled_home = homes.first->second.status_code == 200 ? homes.first->second : std::next(homes.first)->second;
    const auto& origin_row = homes.first->second.status_code == 0 ? homes.first->second : std::next(homes.first)->second;
    const auto home_outputs = outputs_of(crawled_home);
    EXPECT_NE(home_outputs.at("field_vitals").find(R"("lcp_ms":5000.0)"), std::string::npos);
    const auto home_keys = keys_in(home_outputs.at("warnings"));
    // Only the last key is compared: the field-data run adds its warning after those the page
    // already has.
    EXPECT_EQ(home_keys.back(), "field_vitals.lcp_poor");
    EXPECT_EQ(origin_row.crawl_config, R"({"field_vitals":true})");
    EXPECT_EQ(keys_in(outputs_of(origin_row).at("warnings")), std::vector<std::string>{"field_vitals.origin_failing"});
    const auto page_b = outputs_of(by_url.find(site.url("/b"))->second);
    EXPECT_EQ(keys_in(page_b.at("warnings")).back(), "field_vitals.cls_poor");
    // No record means no output row at all, not an empty one.
    EXPECT_FALSE(outputs_of(by_url.find(site.url("/a"))->second).contains("field_vitals"));

    // The driver's lines in order, and no notice of a skipped step.
    const auto lines = log.lines();
    // Gives the index of the first line that holds the text, or the number of lines if none does.
    const auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }) -
               lines.begin();
    };
    const auto audit_line = at("AI-readiness audit complete: 2 finding(s)");
    const auto start_line = at("Requesting field performance data for 3 URLs plus the origin.");
    const auto complete_line = at("Field performance data: 3 records found, 1 targets had too little traffic to report.");
    const auto done_line = at("Crawl completed successfully!");
    // A missing line would get the index lines.size(). With the last one known to be in range, the
    // strict comparisons below also prove that the three before it were logged.
    ASSERT_LT(done_line, static_cast<long>(lines.size()));
    EXPECT_LT(audit_line, start_line);
    EXPECT_LT(start_line, complete_line);
    EXPECT_LT(complete_line, done_line);
    EXPECT_EQ(log.count_containing("No CrUX API key"), 0u);

    // The JSON report shows the audit rows and the field records.
    const std::string report = (dir_ / "report.json").string();
    ASSERT_TRUE(export_to_json(db_path_.c_str(), report.c_str()));
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("ai_readiness.training_bot_blocked"), std::string::npos);
    EXPECT_NE(text.find("field_vitals.origin_failing"), std::string::npos);
    EXPECT_NE(text.find("5000"), std::string::npos);

    // The key is in no log line and no stored byte.
    for (const auto& line : lines) EXPECT_EQ(line.find("AIza"), std::string::npos) << line;
    EXPECT_EQ(all_bytes().find("AIza"), std::string::npos);
}

// The field-data run's writes (the origin row, each record's output, the warnings it adds to) are
// the crawl's too: with the disk refusing one transaction of the crawl, each in turn, the end line
// names what is missing from the file, records included, and is never a success.
TEST_F(AiReadinessCrawl, FieldDataThatCouldNotBeStoredIsNamedByTheEndLine) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(ai_page("Home", "<p>home</p>"), "text/html");
    });
    site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("User-agent: *\nAllow: /\n", "text/plain");
    });
    site.serve_complete_llms_txt();
    site.start();
    FieldDataService service;
    const std::string origin = "http://127.0.0.1:" + std::to_string(site.port());
    service.set(origin, {200, FieldDataService::record_body("origin", origin, FieldDataService::metrics("3000", "", ""))});
    service.set(origin + "/", {200, FieldDataService::record_body("url", origin + "/", FieldDataService::metrics("5000", "", ""))});
    service.start();

    auto c = config(site.url("/"));
    c.crux_api_key = KEY;
    c.crux_endpoint = service.endpoint();
    // Each repeat must make the transactions the first run counted; with requests made one at a
    // time, their order does not depend on which answer comes first.
    c.concurrent_requests = 1;
    c.field_data_limit = 1;
    const auto crawl_into_a_fresh_file = [&] {
        // Starting from an empty directory keeps repeats alike and leaves a single session to look
        // at, which missing_from_file insists on. The result is dropped because a crawl with a
        // refused write may fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        (void)run(c);
    };
    // What the end line must say of the file: the crawled page, each record where the run puts it
    // (the origin's on its own row, the page's on the row the lookup by URL finds) with its output
    // and its warning, and the session's end.
    const auto missing_from_file = [&]() -> std::string {
        // Works out the expected end line from the database alone, so it does not lean on the
        // crawl's own account. Clauses follow a fixed order: page, records, end time.
        const auto db = CrawlDatabase::create(db_path_);
        const auto sessions = db->get_all_crawl_sessions();
        // The refused transaction may be the one that creates the session, which leaves nothing
        // further to examine.
        if (!sessions || sessions->size() != 1) return "(no session)";
        const auto& session = sessions->front().crawl_session_id;
        // A record counts as stored only if the row holds both the field_vitals output with the
        // given LCP and the warning with the given key; losing either one makes it missing.
        const auto holds = [&](const std::optional<sitelens::storage::PageData>& row, const std::string& lcp,
                               const std::string& key) {
            if (!row || !row->id) return false;
            bool record = false;
            bool warning = false;
            const auto outputs = db->get_analyzer_outputs(*row->id);
            for (const auto& o : *outputs) {
                record |= o.analyzer_name == "field_vitals" && o.output_data.find(lcp) != std::string::npos;
                warning |= o.analyzer_name == "warnings" && o.output_data.find(key) != std::string::npos;
            }
            return record && warning;
        };
        std::vector<std::string> clauses;
        const bool page_stored = *db->count_analysed_pages(session) == 1;
        if (!page_stored) clauses.push_back("1 page could not be stored");
        std::optional<sitelens::storage::PageData> origin_row;
        const auto rows = db->get_pages_by_session(session);
        // The origin row has the home page's URL, so it is found by its marker.
        for (const auto& row : *rows)
            if (row.crawl_config == R"({"field_vitals":true})") origin_row = row;
        int records = holds(origin_row, R"("lcp_ms":3000.0)", "field_vitals.origin_failing") ? 0 : 1;
        // Only a stored page is asked for.
        const auto home_row = *db->get_page_by_url_and_session(origin + "/", session);
        // With a stored page whose record is lost and the origin's lost too, records reaches 2;
        // with the page itself lost, it can be 1 at most.
        if (page_stored && !holds(home_row, R"("lcp_ms":5000.0)", "field_vitals.lcp_poor")) ++records;
        if (records > 0) clauses.push_back(std::to_string(records) + " field-data record(s) could not be stored");
        if (!sessions->front().end_time) clauses.push_back("the crawl's end time and page count could not be stored");
        std::string text;
        // The separator goes before each clause but the first, so an intact file gives the empty
        // text.
        for (const auto& clause : clauses) text += (text.empty() ? "" : "; ") + clause;
        return text;
    };
    using test_support::FailingWal;
    std::size_t commits = 0;
    {
        LogCapture log;
        {
            // No run has as many commits as SIZE_MAX, so this one loses nothing and only counts
            // them. The inner block ends the failing disk before the file is examined.
            const FailingWal disk(SIZE_MAX, FailingWal::Mode::OneTransaction);
            crawl_into_a_fresh_file();
            commits = disk.commits();
        }
        ASSERT_EQ(missing_from_file(), "");
        ASSERT_EQ(log.count_containing("Crawl completed successfully!"), 1u);
        ASSERT_EQ(log.count_containing("Field performance data: 2 records found"), 1u);
    }
    const std::set<std::string> reasons = test_support::refuse_each_transaction(
        commits, FailingWal::Mode::OneTransaction, crawl_into_a_fresh_file, missing_from_file);
    // Each of these must have come up alone in some run. Without these checks the test could pass
    // although no refused write ever hit that step.
    EXPECT_TRUE(reasons.contains("1 field-data record(s) could not be stored"));
    EXPECT_TRUE(reasons.contains("1 page could not be stored"));
    EXPECT_TRUE(reasons.contains("the crawl's end time and page count could not be stored"));
}

// Three setups that must not reach the service share one instance, so the empty request list at
// the end covers them all.
TEST_F(AiReadinessCrawl, WithoutKeyGuardOrCategoryTheServiceIsNeverAsked) {
    LocalServer site;
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(ai_page("Home", "<p>home</p>"), "text/html");
    });
    site.start();
    FieldDataService service;
    service.start();
    {
        LogCapture log;
        auto c = config(site.url("/"));
        c.crux_endpoint = service.endpoint();
        ASSERT_TRUE(run(c));
        EXPECT_EQ(log.count_containing("No CrUX API key, so field performance data was skipped."), 1u);
        // Neither file answers: only the missing llms.txt is a finding.
        EXPECT_EQ(log.count_containing("AI-readiness audit complete: 1 finding(s)"), 1u);
    }
    {
        // The guard leaves no key to send; the guard also refuses the loopback start URL.
        LogCapture log;
        auto c = config(site.url("/"));
        c.crux_api_key = KEY;
        c.crux_endpoint = service.endpoint();
        c.enable_net_guard = true;
        run(c);
        EXPECT_EQ(log.count_containing("No CrUX API key, so field performance data was skipped."), 1u);
        EXPECT_EQ(log.count_containing("AI-readiness audit complete"), 0u);
    }
    {
        // A profile without web vitals and AI readiness runs neither step and says nothing.
        LogCapture log;
        auto c = config(site.url("/"));
        c.audit_profile = "critical";
        // A key is given, so that the profile alone accounts for the skipped step.
        c.crux_api_key = KEY;
        c.crux_endpoint = service.endpoint();
        ASSERT_TRUE(run(c));
        // The notice about a missing key contains CrUX too, so a count of zero rules it out as
        // well.
        EXPECT_EQ(log.count_containing("CrUX"), 0u);
        EXPECT_EQ(log.count_containing("field performance"), 0u);
        EXPECT_EQ(log.count_containing("AI-readiness"), 0u);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AiReadinessCrawl, ScriptBuiltPageReportsWhatNeedsJavaScript) {
    QM_REQUIRE_CHROMIUM();
    test_support::BrowserScope scope;
    LocalServer site;
    // As served, the body has only an empty div and the script. The script adds 80 times four
    // words of text, two headings, two links and a JSON-LD block, one kind of content for each of
    // the four warnings expected below.
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!DOCTYPE html><html><head><title>Shell</title></head><body><div id=\"app\"></div><script>"
            "var t='';for(var i=0;i<80;i++){t+='Rendered words appear here. ';}"
            "document.getElementById('app').innerHTML='<h1>Built</h1><h2>By script</h2><p>'+t+'</p>"
            "<a href=\"/one\">one</a><a href=\"/two\">two</a>';"
            "var s=document.createElement('script');s.type='application/ld+json';"
            "s.text='{\"@type\":\"Organization\",\"sameAs\":\"https://x.example\"}';document.head.appendChild(s);"
            "</script></body></html>",
            "text/html");
    });
    site.server().Get("/one", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(ai_page("One", "<p>one</p>"), "text/html");
    });
    site.server().Get("/two", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(ai_page("Two", "<p>two</p>"), "text/html");
    });
    site.start();

    auto c = config(site.url("/"));
    // The gap is measured between the served and the rendered page, so the crawl has to run in the
    // mode for script-built pages.
    c.spa = true;
    c.concurrent_requests = 2;
    const auto session = run(c);
    ASSERT_TRUE(session);
    const auto db = CrawlDatabase::create(db_path_);
    const auto home = *db->get_page_by_url_and_session(site.url("/"), *session);
    ASSERT_TRUE(home);
    const auto keys = keys_in(outputs_of(*home).at("warnings"));
    // Each key is looked up on its own, so further warnings on the page, in whatever order, do not
    // matter.
    for (const char* key : {"ai_readiness.text_requires_javascript", "ai_readiness.headings_require_javascript",
                            "ai_readiness.links_require_javascript", "ai_readiness.json_ld_requires_javascript"}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }
    // Checked after the crawl is over: the list the browser scope gives must be empty by then.
    EXPECT_EQ(scope.leftovers(), std::vector<std::string>{});
}

}  // namespace
