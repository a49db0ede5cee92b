/*
 * Checks how field data is gathered for a finished crawl: which pages are asked about and in what
 * order, what is written back to the database, and when a run stops early. The ranking and filter
 * tests call plain functions. The others share a fixture that fills a temporary crawl database,
 * lets run_with_client query a local service with prepared replies, and then reads the stored
 * outputs, the service's request list and the captured log. Replies are set before the service
 * starts, and the log capture has to exist before the run whose lines it checks.
 */
#include "sitelens/field_vitals/collect.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/i18n/warnings.h"
#include "support/field_data_service.h"
#include "support/log_capture.h"

namespace sitelens::field_vitals::collect {
namespace {

namespace fs = std::filesystem;
using page::output::Severity;
using page::output::WarningOutput;
using test_support::FieldDataService;
using test_support::LogCapture;

// The slash and the space do not survive unencoded in a URL, so a slip in encoding the key would
// show. The request list is expected to hold it in this raw form.
constexpr const char* KEY = "k3y/with space";

TEST(CollectRanking, ShallowShortThenByteOrder) {
    // Path depth decides first, then URL length, then byte order. The root has depth 0; /a, /b and
    // /aa have depth 1, where the longer /aa comes last and /a precedes /b; /a/c has depth 2 and
    // closes the list.
    EXPECT_EQ(rank_candidates({"https://h/a/c", "https://h/aa", "https://h/b", "https://h/", "https://h/a"}, 50),
              (std::vector<std::string>{"https://h/", "https://h/a", "https://h/b", "https://h/aa", "https://h/a/c"}));
    // The limit cuts after sorting. Cutting first would have kept /b, which comes first in the
    // input.
    EXPECT_EQ(rank_candidates({"https://h/b", "https://h/"}, 1), std::vector<std::string>{"https://h/"});
    EXPECT_TRUE(rank_candidates({"https://h/"}, 0).empty());
    EXPECT_EQ(depth_of("https://h/"), 0u);
    // Empty segments do not count, so neither a trailing slash nor a doubled one makes a page
    // deeper.
    EXPECT_EQ(depth_of("https://h/a/b/"), 2u);
    EXPECT_EQ(depth_of("https://h/a//b"), 2u);
    // Text that is no URL gets the largest depth, which ranks it behind real pages.
    EXPECT_EQ(depth_of("no url"), std::numeric_limits<std::size_t>::max());
}

TEST(CollectRanking, OnlyFetchedHttpPagesAreQueryable) {
    const auto row = [](std::string url, int status) {
        storage::PageData page;
        page.url = std::move(url);
        page.status_code = status;
        return page;
    };
    EXPECT_TRUE(is_queryable(row("https://h/a", 200)));
    EXPECT_TRUE(is_queryable(row("http://h/a", 200)));
    EXPECT_FALSE(is_queryable(row("https://h/a", 301)));
    EXPECT_FALSE(is_queryable(row("https://h/a", 404)));
    // Status 0 belongs to rows that are not fetched pages. The row a run adds for the origin has
    // it too, so this rule also keeps that row from being taken for a page.
    EXPECT_FALSE(is_queryable(row("https://h/robots.txt", 0)));
    EXPECT_FALSE(is_queryable(row("ftp://h/a", 200)));
}

// Gives each test its own database file with one crawl session, "s1", and the two slots that
// run_with_client takes. Tests add pages first, run the collection, and then read the results
// through a handle from the same slot.
class CollectRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel out of each other's
        // files.
        path_ = fs::temp_directory_path() / ("qm_collect_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
        // A run that was killed may have left files under the same name, and its rows would upset
        // the row counts below.
        remove_files();
        auto database = *storage::CrawlDatabase::create(path_.string());
        database.insert_crawl_metadata(storage::CrawlMetadata::create("s1", "https://example.com/", "test", "{}"));
        database_ = std::make_unique<DatabaseSlot>(std::move(database));
        // Has to be the id used for the metadata above and in add_page, or the run would look for
        // pages in a different session.
        session_ = std::make_unique<SessionSlot>(std::optional<std::string>("s1"));
    }
    void TearDown() override {
        // The slot is destroyed first so that it no longer holds the database when the files are
        // deleted.
        database_.reset();
        remove_files();
    }
    void remove_files() const {
        // The suffixes are SQLite's write-ahead log and its shared-memory index, which belong to
        // the main file. Removing a file that does not exist is not an error here, so this also
        // works before the first create.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_.string() + suffix);
    }

    // Returns the handle by value, so any temporary that read() hands out is gone by the end of
    // the statement and does not stay held while the test works with the database.
    storage::CrawlDatabase db() const { return **database_->read(); }

    // Stores one crawled page and returns its row id. The warnings go in as raw text, so a test
    // can store broken JSON. With nullopt no "warnings" output is written at all, which is a
    // different state from an empty list.
    std::int64_t add_page(const std::string& url, int status, std::optional<std::string> warnings) const {
        storage::PageData page = storage::PageData::create(url, "<html></html>", {}, {}, status, "{}", "test", std::nullopt,
                                                           std::nullopt, std::nullopt);
        const auto id = *db().insert_page(page, "s1");
        if (warnings) db().insert_analyzer_output(storage::AnalyzerOutput::from_text(id, "warnings", *warnings));
        return id;
    }

    // Gives nullopt when the page has no output of that name, so tests can tell "nothing stored"
    // from "stored but empty".
    std::optional<std::string> output(std::int64_t page_id, const std::string& name) const {
        const auto outputs = db().get_analyzer_outputs(page_id);
        for (const auto& o : *outputs)
            if (o.analyzer_name == name) return o.output_data;
        return std::nullopt;
    }

    // Reads the write-ahead log as well, because recent writes may not have reached the main file
    // yet. A missing log file adds nothing.
    std::string file_bytes() const {
        std::string all;
        for (const char* suffix : {"", "-wal"}) {
            std::ifstream in(path_.string() + suffix, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    void run_against(const FieldDataService& service, std::size_t limit = DEFAULT_LIMIT) const {
        const crux::CruxClient client(KEY, service.endpoint());
        run_with_client(client, {.start_url = "https://example.com/start", .form_factor = FormFactor::All, .limit = limit},
                        *database_, *session_);
    }

    fs::path path_;
    std::unique_ptr<DatabaseSlot> database_;
    std::unique_ptr<SessionSlot> session_;
};

// Builds the stored list of lab warnings for the home page. The order matters, since the test
// checks the severities by index after the run.
std::string lab_warnings() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, severity] : std::vector<std::pair<std::string, Severity>>{
             {"web_vitals.lcp_text_missing_font_display", Severity::high},
             {"web_vitals.found_blocking_scripts", Severity::medium},
             {"web_vitals.image_missing_dimensions", Severity::high}}) {
        list.push_back(page::output::to_json_value(WarningOutput{"lab " + key, key, "https://help/" + key, severity}));
    }
    return list.dump();
}

TEST_F(CollectRun, RecordsAreStoredLabWarningsDemotedAndTheOriginGetsItsRow) {
    // Five rows, of which three can be queried: the redirect and the status 0 row drop out, which
    // gives the "3 URLs" in the log.
    const auto home = add_page("https://example.com/", 200, lab_warnings());
    const auto about = add_page("https://example.com/about", 200, std::nullopt);
    add_page("https://example.com/moved", 301, std::nullopt);
    add_page("https://example.com/llms.txt", 0, std::nullopt);
    add_page("https://example.com/deep/page", 200, std::nullopt);

    // The metric arguments are LCP, INP and CLS, and an empty string leaves that metric out. No
    // reply is set for /deep/page, so it becomes the one target with too little traffic.
    FieldDataService service;
    service.set("https://example.com", {200, FieldDataService::record_body("origin", "https://example.com",
                                                                           FieldDataService::metrics("3200", "", "0.3"))});
    service.set("https://example.com/", {200, FieldDataService::record_body("url", "https://example.com/",
                                                                            FieldDataService::metrics("1800", "", ""))});
    service.set("https://example.com/about", {200, FieldDataService::record_body(
                                                       "url", "https://example.com/about",
                                                       FieldDataService::metrics("5000", "300", "\"0.05\""))});
    service.start();
    LogCapture log;
    run_against(service);

    // Origin first, then pages in rank order; never the 301 or the audit row.
    std::vector<std::string> asked;
    // A logged request has the form target|key|body, so the part before the first bar is the
    // target asked about.
    for (const auto& request : service.requests()) asked.push_back(request.substr(0, request.find('|')));
    EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com", "https://example.com/", "https://example.com/about",
                                               "https://example.com/deep/page"}));
    // Form factor All is expressed by leaving the field out, so the body holds the origin alone.
    EXPECT_EQ(service.requests()[0].substr(service.requests()[0].find('|')), std::string("|") + KEY + R"(|{"origin":"https://example.com"})");

    // The home page: its own record, lab warnings demoted where LCP passes, no field warnings.
    EXPECT_EQ(output(home, "field_vitals"),
              R"({"cls":null,"fcp_ms":null,"form_factor":"All","inp_ms":null,"key":"https://example.com/","lcp_ms":1800.0,)"
              R"("period_first":"2025-02-08","period_last":"2025-03-07","scope":"Url","ttfb_ms":null})");
    const auto home_warnings = page::output::warnings_from_json_text(*output(home, "warnings"));
    ASSERT_TRUE(home_warnings);
    ASSERT_EQ(home_warnings->size(), 3u);
    // With an LCP of 1800 ms, the font and script warnings each drop one step, high to medium and
    // medium to low. The image warning keeps its severity; this record has no CLS value.
    EXPECT_EQ((*home_warnings)[0].severity, Severity::medium);
    EXPECT_EQ((*home_warnings)[1].severity, Severity::low);
    EXPECT_EQ((*home_warnings)[2].severity, Severity::high);
    EXPECT_EQ((*home_warnings)[0].message, "lab web_vitals.lcp_text_missing_font_display");

    // A page without stored warnings gets its field findings as a new list.
    const auto about_warnings = page::output::warnings_from_json_text(*output(about, "warnings"));
    ASSERT_TRUE(about_warnings);
    // An LCP of 5000 ms is poor and an INP of 300 ms needs improvement. The CLS of 0.05, sent as a
    // quoted string, passes and adds nothing.
    std::vector<std::string> keys;
    for (const auto& w : *about_warnings) keys.push_back(*w.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"field_vitals.lcp_poor", "field_vitals.inp_needs_improvement"}));

    // The origin row comes after the crawled rows and carries the site's finding.
    const auto pages = *db().get_pages_by_session("s1");
    const auto& origin_row = pages.back();
    EXPECT_EQ(origin_row.url, "https://example.com/");
    // The home page has the same URL, so status 0 and the crawl_config marker are what tell the
    // origin row apart.
    EXPECT_EQ(origin_row.status_code, 0);
    EXPECT_EQ(origin_row.crawl_config, R"({"field_vitals":true})");
    EXPECT_NE(output(*origin_row.id, "field_vitals")->find(R"("scope":"Origin")"), std::string::npos);
    EXPECT_NE(output(*origin_row.id, "warnings")->find("field_vitals.origin_failing"), std::string::npos);

    // The three records are the origin, the home page and /about.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Requesting field performance data for 3 URLs plus the origin.",
                               "Field performance data: 3 records found, 1 targets had too little traffic to report.",
                           }));
    // Searches just for the start of the key, which reads the same raw and percent-encoded, so
    // either form in the files would be found.
    EXPECT_EQ(file_bytes().find("k3y"), std::string::npos);
}

// A 429 ends the run at once, because further queries would meet the same quota. The origin is
// asked first, so the page is never requested, and the closing summary is still logged.
TEST_F(CollectRun, RateLimitOnTheOriginStopsBeforeAnythingIsStored) {
    add_page("https://example.com/", 200, std::nullopt);
    FieldDataService service;
    service.set("https://example.com", {429, FieldDataService::error_body(429, "Quota exceeded", "RATE_LIMIT_EXCEEDED")});
    service.start();
    LogCapture log;
    run_against(service);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Requesting field performance data for 1 URLs plus the origin.",
                               "The CrUX API quota is exhausted (150 queries per minute). Stopping field data "
                               "collection for this crawl; 0 records were already collected.",
                               "Field performance data: 0 records found, 0 targets had too little traffic to report.",
                           }));
    // The one row is the crawled page. A stored origin record would have added a second, as it
    // does in the test with limit 0.
    EXPECT_EQ(db().get_pages_by_session("s1")->size(), 1u);
}

// Sets an ordinary failure against a refused key. The 500 and the unusable 200 are logged and the
// run goes on; the 403 stops it, so /b is never asked and three of four targets are requested. The
// service quotes the key in two messages, and the log must show *** in its place.
TEST_F(CollectRun, RefusedKeyStopsAndFailuresGoOnWithoutTheKeyInAnyText) {
    add_page("https://example.com/", 200, std::nullopt);
    add_page("https://example.com/a", 200, std::nullopt);
    add_page("https://example.com/b", 200, std::nullopt);
    FieldDataService service;
    service.set("https://example.com", {500, FieldDataService::error_body(500, std::string("boom for ") + KEY, "")});
    service.set("https://example.com/", {200, "<html>not json</html>", "text/html"});
    service.set("https://example.com/a",
                {403, FieldDataService::error_body(403, std::string("API key ") + KEY + " not valid", "API_KEY_INVALID")});
    service.start();
    LogCapture log;
    run_against(service);
    EXPECT_EQ(service.requests().size(), 3u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Requesting field performance data for 3 URLs plus the origin.",
                               "Could not read field performance data for https://example.com: boom for ***",
                               "Could not read field performance data for https://example.com/: the response "
                               "contained no usable record",
                               "The CrUX API rejected the key: API key *** not valid. Field performance data was skipped.",
                               "Field performance data: 0 records found, 0 targets had too little traffic to report.",
                           }));
}

// The limit counts pages and not the origin, so 0 still sends one request.
TEST_F(CollectRun, LimitZeroAsksOnlyTheOriginAndAPassingOriginStoresNoWarnings) {
    add_page("https://example.com/", 200, std::nullopt);
    FieldDataService service;
    service.set("https://example.com", {200, FieldDataService::record_body("origin", "https://example.com",
                                                                           FieldDataService::metrics("1000", "100", "0.01"))});
    service.start();
    LogCapture log;
    run_against(service, 0);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(log.count("Requesting field performance data for 0 URLs plus the origin."), 1u);
    const auto pages = *db().get_pages_by_session("s1");
    // Row 0 is the crawled page and row 1 the origin. A passing origin gets its field_vitals
    // output but no "warnings" output, not even an empty list.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(output(*pages[1].id, "field_vitals"));
    EXPECT_FALSE(output(*pages[1].id, "warnings"));
}

TEST_F(CollectRun, UnreadableStoredWarningsAreLeftAsTheyAre) {
    // Cut-off JSON, which cannot be merged with new findings. Replacing it would lose what was
    // stored, so the text has to stay byte for byte while the record itself is still saved.
    const auto id = add_page("https://example.com/", 200, std::string("[{\"broken\""));
    FieldVitals record;
    record.key = "https://example.com/";
    // Worse than the 5000 ms rated poor above, so there is a finding that would be written if the
    // stored list could be read.
    record.lcp_ms = 9000;
    LogCapture log;
    record_for_page(db(), id, record, audit_url_record(record));
    EXPECT_EQ(output(id, "warnings"), "[{\"broken\"");
    EXPECT_TRUE(output(id, "field_vitals"));
}

TEST_F(CollectRun, NoOriginOrNoSessionMeansNoQuery) {
    FieldDataService service;
    service.start();
    LogCapture log;
    const crux::CruxClient client(KEY, service.endpoint());
    // Each call lacks exactly one thing: here the start URL has no http origin while the session
    // is valid, and below the URL is fine but the slot holds no session. Both return before the
    // "Requesting" line, hence the empty log.
    run_with_client(client, {.start_url = "/var/www/index.html"}, *database_, *session_);
    SessionSlot no_session;
    run_with_client(client, {.start_url = "https://example.com/"}, *database_, no_session);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace sitelens::field_vitals::collect
