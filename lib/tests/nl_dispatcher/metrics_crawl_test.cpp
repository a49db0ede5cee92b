// Metric questions about a real crawl: a local site is crawled twice through the C interface into
// a SQLite file, then a table of questions is answered through the C export and each answer is
// checked against figures the test computes itself from plain SQL reads of the same file. The
// questions never change the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "quillmark.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/statement.h"
#include "support/local_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::LocalServer;

// Title and body go into the markup without escaping, so a body of anchor tags is served as live
// links and callers must pass valid HTML. The fixed sentence gives a page some text even when the
// body is empty, as for the 404 and 500 pages.
std::string metrics_page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1><p>" + body +
           " Some words to read about the subject of this page, written plainly.</p></body></html>";
}

// path -> title of the served pages
const std::map<std::string, std::string> TITLES = {
    {"/", "Home of Widgets"},        {"/about", "About the company"}, {"/contact", "Contact us"},
    {"/blog/first", "First post"},   {"/blog/second", "Pricing news"}, {"/pricing", "Pricing plans"},
    {"/careers", "Careers and jobs"}, {"/slow", "A slow page"},
};

// What the test expects of one page, built without the question code. The optionals keep "not
// measured" apart from zero: a page without a score must stay out of the average instead of
// pulling it down.
struct StoredPage {
    std::string url;
    int status = 0;
    std::optional<std::int64_t> ttfb;
    std::optional<double> web_vitals_score;
    // True when at least one stored output holds a critical finding, so a page with several of
    // them still counts once.
    bool critical = false;
};

// The crawl is done once for the suite and shared by its tests, since it needs a running server.
// The last test adds rows to page_vectors; the expected figures of the other two come from
// crawl_metadata, pages and analyzer_outputs and do not depend on them.
class MetricsOnACrawl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time apart, and the removal
        // below clears what an earlier run with the same id may have left.
        dir_ = new fs::path(fs::temp_directory_path() / ("qm_nl_crawl_" + std::to_string(::getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_);
        db_ = new std::string((*dir_ / "crawl.db").string());
        site_ = new LocalServer();
        auto& server = site_->server();
        for (const auto& [path, title] : TITLES) {
            // The handler runs long after this loop step has ended, so it captures its own copies
            // of path and title.
            const std::string p = path;
            const std::string t = title;
            server.Get(p, [p, t](const httplib::Request&, httplib::Response& res) {
                // The 400 ms delay puts this page over the 350 ms and 300 ms limits asked about
                // below and makes it the expected first entry of the slowest list.
                if (p == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(400));
                std::string links;
                if (p == "/") {
                    // The home page links to the eight paths of TITLES, itself included, and to
                    // the two failing ones, so a crawl from "/" can reach all ten URLs. The other
                    // pages get an empty links string.
                    for (const auto& [other, _] : TITLES) links += "<a href=\"" + other + "\">" + other + "</a> ";
                    links += "<a href=\"/missing\">gone</a> <a href=\"/broken\">broken</a>";
                }
                res.set_content(metrics_page(t, links), "text/html");
            });
        }
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(metrics_page("Not found", ""), "text/html");
        });
        server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(metrics_page("Server error", ""), "text/html");
        });
        site_->start();
        // Two crawls into the same file make two sessions. The first starts at the home page and
        // can reach the whole site; the second starts at a page without links, so the sessions
        // differ in both start URL and page count.
        crawl_once(site_->url("/"));
        crawl_once(site_->url("/blog/first"));
    }

    // The directory is removed while dir_ still holds its path; the strings are freed after that.
    static void TearDownTestSuite() {
        delete site_;
        fs::remove_all(*dir_);
        delete dir_;
        delete db_;
    }

    // The config handle lives for one crawl: it is made here, filled, used and released with
    // crawl_free, so a second call starts from a new one.
    static void crawl_once(const std::string& url) {
        CrawlConfig* c = crawl_config_new(url.c_str());
        crawl_config_set_db_path(c, db_->c_str());
        crawl_config_set_rate_limit(c, 0);
        crawl_config_set_concurrent_requests(c, 4);
        crawl_config_set_disable_external_links(c, 1);
        crawl(c);
        crawl_free(c);
    }

    // Sessions oldest first, with their start URLs.
    static std::vector<std::pair<std::string, std::string>> sessions() {
        auto db = sitelens::storage::Connection::open_read_only(*db_);
        // Index 0 is therefore the crawl from "/" and index 1 the one from /blog/first; the tests
        // rely on these positions.
        auto rows = db->prepare("SELECT crawl_session_id, start_url FROM crawl_metadata ORDER BY id");
        std::vector<std::pair<std::string, std::string>> out;
        while (*rows->step()) out.emplace_back(*rows->read_text(0), *rows->read_text(1));
        return out;
    }

    // The session's pages, read with plain SQL and worked out here from the stored JSON.
    static std::vector<StoredPage> stored_pages(const std::string& session) {
        auto db = sitelens::storage::Connection::open_read_only(*db_);
        // The LEFT JOIN keeps a page that has no analyzer output, as one row with a null name, and
        // repeats a page once for each output it has.
        auto rows = db->prepare(
            "SELECT p.id, p.url, p.status_code, ao.analyzer_name, ao.output_data FROM pages p LEFT JOIN "
            "analyzer_outputs ao ON ao.page_id = p.id WHERE p.crawl_session_id = ?1 ORDER BY p.id");
        (void)rows->bind_text(1, session);
        // Keyed by page id, so the repeated rows of the join merge into one StoredPage and the
        // result comes out in id order.
        std::map<std::int64_t, StoredPage> pages;
        while (*rows->step()) {
            StoredPage& page = pages[*rows->read_i64(0)];
            page.url = *rows->read_text(1);
            page.status = *rows->read_i32(2);
            const auto name = *rows->read_optional_text(3);
            // A null name is a page without outputs. Its URL and status are already stored, so it
            // still counts as a page.
            if (!name) continue;
            const json data = json::parse(**rows->read_optional_text(4));
            // The "warnings" output is itself the array of findings, while other outputs are
            // objects that may hold one under that key. json::value throws on a non-object, so
            // those outputs have to be objects.
            const json warnings = *name == "warnings" ? data : data.value("warnings", json::array());
            for (const auto& w : warnings) page.critical = page.critical || w.value("severity", "") == "critical";
            // Timing and score are read from this one output; the others have done their part once
            // their findings are merged into the critical flag.
            if (*name != "complete_analysis") continue;
            // A missing or null number leaves the optional empty, where a plain read would throw
            // or invent a zero.
            if (data.contains("ttfb_millis") && data["ttfb_millis"].is_number()) page.ttfb = data["ttfb_millis"].get<std::int64_t>();
            if (data.contains("web_vitals_score") && data["web_vitals_score"].is_number())
                page.web_vitals_score = data["web_vitals_score"].get<double>();
        }
        std::vector<StoredPage> out;
        for (auto& [id, page] : pages) out.push_back(std::move(page));
        return out;
    }

    // The returned text belongs to the caller, so it is parsed first and then given back with
    // free_string. The ASSERT macros need a void function, hence the soft checks and the early
    // return that keeps a null pointer away from the parser.
    static json ask(const std::string& session, const std::string& question, int explain = 0) {
        char* text = query_crawl_metrics_nl_ffi_with_options(db_->c_str(), session.c_str(), question.c_str(), explain);
        EXPECT_NE(text, nullptr) << question;
        if (text == nullptr) return json();
        const json answer = json::parse(text);
        free_string(text);
        EXPECT_FALSE(answer.contains("error")) << question << ": " << answer.dump();
        return answer;
    }

    // Static because gtest builds a new fixture object for each test, while these must last from
    // SetUpTestSuite to TearDownTestSuite.
    static fs::path* dir_;
    static std::string* db_;
    static LocalServer* site_;
};

fs::path* MetricsOnACrawl::dir_ = nullptr;
std::string* MetricsOnACrawl::db_ = nullptr;
LocalServer* MetricsOnACrawl::site_ = nullptr;

// The fixed signed return type makes the expected counts integers in the JSON table, so they are
// compared exactly and not as floating point.
template <class P>
std::int64_t count_if(const std::vector<StoredPage>& pages, P p) {
    return std::count_if(pages.begin(), pages.end(), p);
}

TEST_F(MetricsOnACrawl, CountsAndListsMatchPlainSql) {
    const auto all = sessions();
    ASSERT_EQ(all.size(), 2u);
    const std::string session = all[0].first;
    const auto pages = stored_pages(session);
    ASSERT_GE(pages.size(), TITLES.size() + 2);  // every page, the 404 and the 500 (robots rows aside)

    // The returned predicate holds its own copy of the text, so it stays valid after the temporary
    // argument is gone.
    const auto url_has = [](const std::string& part) {
        return [part](const StoredPage& p) { return p.url.find(part) != std::string::npos; };
    };
    // Strictly greater, and a page without a measured time does not count as slow.
    const auto ttfb_over = [](std::int64_t ms) {
        return [ms](const StoredPage& p) { return p.ttfb && *p.ttfb > ms; };
    };
    // The list plan is expected to answer in ascending URL order, whatever order the pages were
    // stored in.
    std::vector<std::string> urls;
    for (const auto& p : pages) urls.push_back(p.url);
    std::sort(urls.begin(), urls.end());
    json listed = json::array();
    for (const auto& u : urls) listed.push_back({{"url", u}});
    // The average is taken over the pages that have a score, not over all pages; the assertion
    // below stops the test before a division by zero.
    double score_sum = 0;
    int scored = 0;
    for (const auto& p : pages) {
        if (p.web_vitals_score) score_sum += *p.web_vitals_score, ++scored;
    }
    ASSERT_GT(scored, 0);
    // Without a page over the limit, both sides of the slow page check could be zero and agree
    // without testing anything.
    ASSERT_GE(count_if(pages, ttfb_over(350)), 1);  // the slow page

    // The JSON type of each value selects the comparison below. The crawl count is 2 because both
    // sessions started on the same local host, and the last site is the start URL of the second
    // session.
    const struct {
        std::string question;
        std::string metric;
        json value;
    } cases[] = {
        {"how many pages did we crawl?", "page_count", static_cast<std::int64_t>(pages.size())},
        {"How many pages on /blog", "page_count", count_if(pages, url_has("/blog"))},
        {"how many pages on the home page", "page_count",
         count_if(pages, [](const StoredPage& p) { return p.url.ends_with("/"); })},
        {"how many pages on " + site_->url("/pricing"), "page_count", count_if(pages, url_has("/pricing"))},
        {"how many broken pages?", "broken_or_error_pages",
         count_if(pages, [](const StoredPage& p) { return p.status >= 400; })},
        {"how many errors under /broken", "broken_or_error_pages",
         count_if(pages, [&](const StoredPage& p) { return p.status >= 400 && url_has("/broken")(p); })},
        {"pages with ttfb over 350 ms", "slow_ttfb_pages", count_if(pages, ttfb_over(350))},
        {"pages with ttfb over 1 second", "slow_ttfb_pages", count_if(pages, ttfb_over(1000))},
        {"how many critical issues", "critical_issues", count_if(pages, [](const StoredPage& p) { return p.critical; })},
        {"which pages did you crawl", "crawled_pages_list", listed},
        {"average web vitals score", "avg_web_vitals_score", score_sum / scored},
        {"which site did I crawl last?", "last_crawled_website", all[1].second},
        {"how many times have I crawled " + site_->url("/"), "crawl_count_for_domain", 2},
    };
    for (const auto& c : cases) {
        const json answer = ask(session, c.question);
        EXPECT_EQ(answer["metric"], c.metric) << c.question;
        // The two sides may add the scores in a different order, so the average gets a tolerance;
        // counts, strings and lists must match exactly.
        if (c.value.is_number_float()) {
            EXPECT_NEAR(answer["value"].get<double>(), c.value.get<double>(), 1e-9) << c.question;
        } else {
            EXPECT_EQ(answer["value"], c.value) << c.question;
        }
    }

    // Top N by time to first byte: the slowest times in order, each with its own page.
    std::vector<std::int64_t> times;
    for (const auto& p : pages) {
        if (p.ttfb) times.push_back(*p.ttfb);
    }
    // Sorting through reverse iterators puts the largest time first.
    std::sort(times.rbegin(), times.rend());
    const json top = ask(session, "top 3 slowest ttfb pages")["value"];
    ASSERT_EQ(top.size(), std::min<std::size_t>(3, times.size()));
    for (std::size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i]["ttfb_millis"], times[i]);
        // Looking the page up by its URL, instead of expecting a fixed order of URLs, keeps the
        // check valid when two pages took equally long.
        const auto it = std::find_if(pages.begin(), pages.end(), [&](const StoredPage& p) { return p.url == top[i]["url"]; });
        ASSERT_NE(it, pages.end());
        EXPECT_EQ(it->ttfb, times[i]);
    }
    EXPECT_EQ(top[0]["url"], site_->url("/slow"));
}

TEST_F(MetricsOnACrawl, TwoSessionsCompared) {
    const auto all = sessions();
    ASSERT_EQ(all.size(), 2u);
    json trend = json::array();
    auto ordered = all;
    // Pairs sort by their first member, so the trend is expected in order of session id and not of
    // crawl time.
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [session, start] : ordered)
        trend.push_back({{"crawl_session_id", session}, {"page_count", stored_pages(session).size()}});
    EXPECT_EQ(ask(all[0].first, "page count trend over my crawls")["value"], trend);
    for (const auto& [session, start] : all)
        EXPECT_EQ(ask(session, "how many pages")["value"], stored_pages(session).size()) << session;
    // An unknown session is answered with a count of zero, not with an error object.
    EXPECT_EQ(ask("no-such-session", "how many pages")["value"], 0);
}

TEST_F(MetricsOnACrawl, TopicsScopesAndFollowUpsOnStoredVectors) {
    const std::string session = sessions().at(0).first;
    // No model is installed here, so the crawl stored no page vectors: give each crawled page one,
    // titled as served (the question side never writes).
    {
        // The inner scope closes this writing connection before the file's size and time are noted
        // below.
        auto db = sitelens::storage::Connection::open(*db_);
        for (const auto& [path, title] : TITLES) {
            auto insert = db->prepare(
                "INSERT INTO page_vectors (url, title, vector, word_count, crawl_session_id, ngrams_2, ngrams_3, "
                "created_at) VALUES (?1, ?2, '[]', 40, ?3, '{}', '{}', 't')");
            ASSERT_TRUE(insert);
            (void)insert->bind_text(1, site_->url(path));
            (void)insert->bind_text(2, title);
            (void)insert->bind_text(3, session);
            ASSERT_TRUE(insert->run());
        }
    }
    const auto size = fs::file_size(*db_);
    const auto written = fs::last_write_time(*db_);

    // Builds the expected answer in the order given, which matters because the arrays are compared
    // element by element.
    const auto listed = [&](std::initializer_list<const char*> paths) {
        json out = json::array();
        for (const char* p : paths) out.push_back({{"url", site_->url(p)}, {"title", TITLES.at(p)}});
        return out;
    };
    // Page vectors are scanned in insertion order, which is the order of TITLES.
    EXPECT_EQ(ask(session, "how many pages about pricing?")["value"], listed({"/blog/second", "/pricing"}));
    // Topic and path scope must both hold: /pricing fits the topic but lies outside /blog.
    EXPECT_EQ(ask(session, "pages about pricing on /blog")["value"], listed({"/blog/second"}));
    EXPECT_EQ(ask(session, "list of pages that are not about careers on /blog")["value"],
              listed({"/blog/first", "/blog/second"}));
    EXPECT_EQ(ask(session, "pages about slow with ttfb over 300 ms")["value"], listed({"/slow"}));
    EXPECT_EQ(ask(session, "compare pricing vs careers pages")["value"],
              (json{{"left_topic", "pricing"}, {"left_count", 2}, {"right_topic", "careers"}, {"right_count", 1}}));

    const std::string context = session + "/conversation";
    EXPECT_EQ(ask(context, "use session context")["context"]["enabled"], true);
    // The context key is also the session counted, so ask with the crawl's session id.
    ASSERT_EQ(ask(session, "remember context")["context"]["directive"], "enable");
    ask(session, "pages about pricing");
    // Depends on the question just before it, whose plan is remembered: that is where topic_pages
    // comes from. The words "the blog" set both a new topic and the page filter.
    const json follow = ask(session, "now only for the blog");
    EXPECT_EQ(follow["metric"], "topic_pages");
    EXPECT_EQ(follow["page_filter"], "%blog%");
    EXPECT_EQ(follow["value"], json::array());  // "the blog" scores 0.5 on the blog pages: below 0.55
    // Builds on the previous follow-up: its topic "the blog" is carried over and the exclusion is
    // added to it.
    const json back = ask(session, "same query but exclude careers pages");
    EXPECT_EQ(back["filters"]["topic_include"], "the blog");
    EXPECT_EQ(back["filters"]["topic_exclude"], "careers");
    // A reset forgets the plan but leaves memory switched on, so the session is also disabled to
    // leave nothing behind in the process.
    ask(session, "reset context");
    ask(session, "disable context memory");

    // Taken after the inserts, size and write time together show that none of the questions above
    // changed the file.
    EXPECT_EQ(fs::file_size(*db_), size);
    EXPECT_EQ(fs::last_write_time(*db_), written);
}

}  // namespace
