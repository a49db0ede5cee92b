// The values a crawl derives from its configuration, and that a whole crawl reports them once.
#include "crawl_config/crawl_plan.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "quillmark.h"
#include "sitelens/storage/crawl_database.h"
#include "support/local_server.h"

namespace crawl_config {
namespace {

using namespace std::chrono_literals;

// Feeds configurations to CrawlPlan::from and compares the derived values with tables worked out
// by hand. The plan tests pass the number of cores as an argument, so their results do not depend
// on the machine. The last test runs two whole crawls through the C interface against a local
// server, then counts lines in the log file and reads the session back from the database. There
// the order matters: the log file is set before the crawl, and log and database are read after it.
constexpr std::uint64_t HUGE_COUNT = std::numeric_limits<std::uint64_t>::max();

TEST(CrawlPlan, ConcurrencyWorkersAndConnectionPool) {
    // Rows are filled by position: the first three fields are the input, the last four the
    // expected plan. Nearly all are integers, so reordering fields would change the meaning of
    // rows without a compile error.
    struct Case {
        // 64 bits wide so that a row can hold 2^32 + 1. Cut to 32 bits that count would become 1,
        // while the table expects the cap of 512, so the limit has to be applied before any
        // narrowing.
        std::uint64_t configured;
        bool browser;
        std::size_t cores;
        std::size_t concurrency;
        std::size_t page_workers;
        std::size_t connection_pool;
        std::size_t analysis_threads;
    };
    // Concurrency is the configured count held between 1 and 512, and the pool is twice that. With
    // 20 requests, a browser and 8 cores: concurrency 20, page workers min(20, 8) = 8, pool 40,
    // analysis threads 8. Without a browser the page workers stay at 20. A core count of 0 is
    // treated as 1, which leaves one browser worker and one analysis thread.
    const Case cases[] = {
        {0, false, 8, 1, 1, 2, 1},  // a loop without a slot would never end
        {1, false, 8, 1, 1, 2, 1},
        {20, false, 8, 20, 20, 40, 8},
        {512, false, 8, 512, 512, 1024, 8},
        {513, false, 8, 512, 512, 1024, 8},
        {(1ull << 32) + 1, false, 8, 512, 512, 1024, 8},
        {HUGE_COUNT, false, 8, 512, 512, 1024, 8},
        // A browser fetch holds its thread and a browser for seconds: no more browsers than cores.
        {20, true, 8, 20, 8, 40, 8},
        {4, true, 8, 4, 4, 8, 4},
        {0, true, 8, 1, 1, 2, 1},
        {HUGE_COUNT, true, 8, 512, 8, 1024, 8},
        {20, true, 0, 20, 1, 40, 1},
    };
    for (const auto& c : cases) {
        auto config = CrawlConfig::with_url("https://a.test/");
        config.concurrent_requests = c.configured;
        config.spa = c.browser;
        const auto plan = CrawlPlan::from(config, c.cores);
        // Streamed into the failure messages, because the line number alone does not tell which
        // row failed.
        const auto label = std::to_string(c.configured) + (c.browser ? " browser" : " plain");
        EXPECT_EQ(plan.concurrency, c.concurrency) << label;
        EXPECT_EQ(plan.page_workers, c.page_workers) << label;
        EXPECT_EQ(plan.connection_pool, c.connection_pool) << label;
        EXPECT_EQ(plan.blocking_threads, c.analysis_threads) << label;
        // The requested count survives beside the limited one: for 513 the plan holds 513 here and
        // 512 as its concurrency.
        EXPECT_EQ(plan.configured_concurrency, c.configured) << label;
    }
}

// A language-model review waits on the network inside the analysis: every task slot then gets an
// analysis thread, whichever provider asks.
TEST(CrawlPlan, ReviewsGiveEveryTaskAnAnalysisThread) {
    // Pointers to data members let one loop body switch on a different flag in each pass.
    for (const auto provider : {&CrawlConfig::use_anthropic, &CrawlConfig::use_deepseek, &CrawlConfig::use_openai,
                                &CrawlConfig::use_gemini}) {
        // A new configuration per pass keeps the flag of one provider from carrying over to the
        // next.
        auto config = CrawlConfig::with_url("https://a.test/");
        config.concurrent_requests = 20;
        config.*provider = true;
        // The same 20 requests on 8 cores give 8 analysis threads when no provider is on, as in
        // the table of the first test.
        EXPECT_EQ(CrawlPlan::from(config, 8).blocking_threads, 20u);
    }
}

TEST(CrawlPlan, PageLimitAndPacing) {
    struct Case {
        // An absent limit and a limit of 0 are different inputs: the first is stored as null, the
        // second as 0.
        std::optional<std::uint64_t> max_pages;
        std::uint64_t rate_limit;
        std::optional<std::size_t> plan_max_pages;
        std::chrono::milliseconds plan_rate_limit;
        const char* session_text;
    };
    // The cap on the delay is 1000 * 365 * 86,400,000 ms = 31,536,000,000,000 ms, so a year counts
    // as 365 days here. The largest 64-bit count is brought down to it, while 1500 passes through
    // unchanged.
    const Case cases[] = {
        {std::nullopt, 50, std::nullopt, 50ms,
         R"({"concurrent_requests":20,"disable_external_links":false,"max_pages":null,"rate_limit_ms":50})"},
        {0, 0, 0, 0ms, R"({"concurrent_requests":20,"disable_external_links":false,"max_pages":0,"rate_limit_ms":0})"},
        {25, 1500, 25, 1500ms,
         R"({"concurrent_requests":20,"disable_external_links":false,"max_pages":25,"rate_limit_ms":1500})"},
        // Beyond a thousand years the delay stays at a thousand years; the stored text says so too.
        {std::nullopt, HUGE_COUNT, std::nullopt, 31'536'000'000'000ms,
         R"({"concurrent_requests":20,"disable_external_links":false,"max_pages":null,"rate_limit_ms":31536000000000})"},
    };
    for (const auto& c : cases) {
        auto config = CrawlConfig::with_url("https://a.test/");
        config.max_pages = c.max_pages;
        config.rate_limit = c.rate_limit;
        const auto plan = CrawlPlan::from(config, 8);
        EXPECT_EQ(plan.max_pages, c.plan_max_pages) << c.session_text;
        EXPECT_EQ(plan.rate_limit, c.plan_rate_limit) << c.session_text;
        // Compared as text, not as parsed JSON, so key order and the absence of spaces are part of
        // what is checked.
        EXPECT_EQ(plan.session_settings_text, c.session_text);
    }
}

// The stored texts keep the configured count, even where the crawl runs with another.
TEST(CrawlPlan, StoredSettingsTextsKeepTheConfiguredCount) {
    auto config = CrawlConfig::with_url("https://a.test/");
    // Runs as 1 by the rules of the first test, yet both texts below must still say 0.
    config.concurrent_requests = 0;
    config.disable_external_links = true;
    const auto plan = CrawlPlan::from(config, 8);
    // The page text carries two of the four keys of the session text; page limit and delay are
    // left out.
    EXPECT_EQ(plan.page_settings_text, R"({"concurrent_requests":0,"disable_external_links":true})");
    EXPECT_EQ(plan.session_settings_text,
              R"({"concurrent_requests":0,"disable_external_links":true,"max_pages":null,"rate_limit_ms":50})");
    // The same holds at the upper end, where 4096 is above the cap of 512.
    config.concurrent_requests = 4096;
    EXPECT_EQ(CrawlPlan::from(config, 8).page_settings_text, R"({"concurrent_requests":4096,"disable_external_links":true})");
}

TEST(CrawlPlan, CategoriesFromTheProfileText) {
    struct Case {
        const char* profile;
        std::size_t categories;
        bool invalid;
    };
    // Profile names are matched loosely: capitals with a space and lower case with a hyphen are
    // both recognised. "custom" is a valid profile that enables no category by itself, so a count
    // of 0 must not be taken for an unknown name.
    const Case cases[] = {
        {"full", 21, false},
        {"Critical Only", 3, false},
        {"quick-scan", 7, false},
        {"custom", 0, false},
        {"nonsense", 21, true},  // Full, with a warning
        {"", 21, true},
    };
    for (const auto& c : cases) {
        auto config = CrawlConfig::with_url("https://a.test/");
        config.audit_profile = c.profile;
        const auto plan = CrawlPlan::from(config, 8);
        EXPECT_EQ(plan.analyzer_config.get_enabled_categories().size(), c.categories) << c.profile;
        EXPECT_EQ(plan.invalid_audit_profile.has_value(), c.invalid) << c.profile;
        if (c.invalid) {
            // The rejected text is kept as it was configured, while the analyzer runs with the 21
            // categories of the full profile.
            EXPECT_EQ(*plan.invalid_audit_profile, c.profile);
        }
    }
}

TEST(CrawlPlan, GuardedStartUrlRefusalIsNotedOnlyWithTheGuardOn) {
    auto config = CrawlConfig::with_url("http://127.0.0.1/");
    // With the guard off, a loopback start URL is not even noted.
    EXPECT_FALSE(CrawlPlan::from(config, 8).start_url_refusal);
    config.enable_net_guard = true;
    const auto plan = CrawlPlan::from(config, 8);
    ASSERT_TRUE(plan.start_url_refusal);
    // The refusal is a pair of the URL and a reason. The wording of the reason is left open; it
    // just must not be empty.
    EXPECT_EQ(plan.start_url_refusal->first, "http://127.0.0.1/");
    EXPECT_FALSE(plan.start_url_refusal->second.empty());
    // The guard is still on here, so this shows that it does not refuse every start URL.
    config.url = "https://example.com/";
    EXPECT_FALSE(CrawlPlan::from(config, 8).start_url_refusal);
}

// A whole crawl, plain and from a sitemap, reports the raised concurrency and the plan once.
TEST(CrawlPlan, ZeroConcurrencyIsReportedOncePerCrawl) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time apart; the removal below clears
    // what an earlier process with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("qm_plan_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    test_support::LocalServer site;
    const auto page = [](const std::string& body) {
        return "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>";
    };
    // Links to both other pages, so the crawl from "/" has to follow links to reach the two pages
    // required below.
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("<a href=\"/a\">a</a> <a href=\"/b\">b</a>"), "text/html");
    });
    site.server().Get("/a", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page("a"), "text/html"); });
    site.server().Get("/b", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page("b"), "text/html"); });
    // The page addresses are put together when the request arrives, which is after start().
    site.server().Get("/sitemap.xml", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                            site.url("/a") + "</loc></url><url><loc>" + site.url("/b") + "</loc></url></urlset>",
                        "application/xml");
    });
    site.start();

    // The second start URL leads into the sitemap crawl, so both ways of starting are held to the
    // same counts.
    for (const std::string start : {"/", "/sitemap.xml"}) {
        const std::string log_path = (dir / "crawl.log").string();
        // Each pass has its own database, so the session read at the end belongs to this crawl.
        // The log name is shared, which is why the log is removed before each pass.
        const std::string db_path = (dir / (start == "/" ? "plain.db" : "sitemap.db")).string();
        fs::remove(log_path);
        ASSERT_TRUE(set_log_file(log_path.c_str()));
        ::CrawlConfig* config = crawl_config_new(site.url(start).c_str());
        crawl_config_set_db_path(config, db_path.c_str());
        crawl_config_set_rate_limit(config, 0);
        crawl_config_set_ignore_robots(config, 1);
        crawl_config_set_concurrent_requests(config, 0);
        // Log and database are read right afterwards, so the test relies on this call returning
        // when the crawl is over. The configuration still belongs to the caller and is freed next.
        crawl(config);
        crawl_free(config);
        ASSERT_TRUE(set_log_file(""));

        std::ifstream in(log_path);
        std::size_t raised = 0, plans = 0;
        for (std::string line; std::getline(in, line);) {
            // The message must close the line, so a longer variant of it would not be counted.
            if (line.ends_with("quillmark_lib::sitelens::crawler::crawler_state::url_processing: "
                               "Concurrency of 0 requested; crawling with 1")) {
                ++raised;
            }
            // More figures follow in this line, hence a search instead of a match at the end. The
            // closing comma keeps "page workers 1" from matching 10 or 12.
            if (line.find("quillmark_lib::crawl_logic: Crawl plan: concurrency 1, page workers 1,") != std::string::npos) ++plans;
        }
        EXPECT_EQ(raised, 1u) << start;
        EXPECT_EQ(plans, 1u) << start;
        auto database = sitelens::storage::CrawlDatabase::create(db_path);
        ASSERT_TRUE(database);
        const auto sessions = database->get_all_crawl_sessions();
        ASSERT_TRUE(sessions && !sessions->empty());
        // A lower bound, because the crawl from "/" can store the start page as well as the two it
        // links to, while the sitemap lists two.
        EXPECT_GE(sessions->front().total_pages, 2) << start;  // the crawl still ran
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace crawl_config
