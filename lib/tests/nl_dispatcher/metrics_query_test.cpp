// Metric questions against a small fixed crawl database the test writes: the plans and their
// exact answers, the explain object, topic scans, session context memory, the failure object and
// the rules for bad input (nothing is created or written by a question).
#include "nl_dispatcher/metrics_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "nl_dispatcher/scope_filters.h"
#include "nl_dispatcher/session_context.h"
#include "quillmark.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/statement.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/utils/env.h"

namespace {

namespace fs = std::filesystem;
using namespace ffi::nl_dispatcher;
using nlohmann::json;

// An opener that fails each time, so topic questions must get by on their lexical scores.
sitelens::Result<EmbedText> no_metrics_model() { return sitelens::fail("semantic model not installed"); }

// The session most questions are asked in. It owns pages 1 to 4, with statuses 200, 200, 404 and
// 500, and the three page vectors.
constexpr const char* SESSION = "67890abc-a1b2c3";
// Its id sorts after SESSION, which fixes the order of the two trend rows expected below.
constexpr const char* OTHER_SESSION = "67890def-d4e5f6";

// Two sessions of example.com (the second with pages), one of blog.example.com. Page 3 stores two
// outputs holding a critical finding; page 4 has no analysis output at all.
constexpr const char* FIXTURE_SQL[] = {
    "INSERT INTO crawl_metadata (crawl_session_id, start_url, start_time, app_version, crawl_config) VALUES "
    "('67890abc-a1b2c3', 'https://www.Example.com/', '2026-01-02T10:00:00Z', '26.11.9', '{}'),"
    "('67890def-d4e5f6', 'https://blog.example.com/start', '2026-01-03T10:00:00+05:00', '26.11.9', '{}'),"
    "('67890aaa-000000', 'https://myexample.com/', '2026-01-01T10:00:00Z', '26.11.9', '{}')",
    "INSERT INTO pages (id, url, html_content, request_headers, response_headers, status_code, crawl_timestamp, "
    "crawl_config, app_version, crawl_session_id) VALUES "
    "(1, 'https://example.com/', '', '{}', '{}', 200, 't', '{}', 'v', '67890abc-a1b2c3'),"
    "(2, 'https://example.com/blog/pricing-news', '', '{}', '{}', 200, 't', '{}', 'v', '67890abc-a1b2c3'),"
    "(3, 'https://example.com/careers', '', '{}', '{}', 404, 't', '{}', 'v', '67890abc-a1b2c3'),"
    "(4, 'https://example.com/about', '', '{}', '{}', 500, 't', '{}', 'v', '67890abc-a1b2c3'),"
    "(5, 'https://blog.example.com/start', '', '{}', '{}', 200, 't', '{}', 'v', '67890def-d4e5f6')",
    "INSERT INTO analyzer_outputs (page_id, analyzer_name, output_data, created_at) VALUES "
    "(1, 'complete_analysis', '{\"ttfb_millis\":120,\"warnings\":[],\"web_vitals_score\":90.0}', 't'),"
    "(2, 'complete_analysis', '{\"ttfb_millis\":2400,\"warnings\":[],\"web_vitals_score\":70.5}', 't'),"
    "(3, 'complete_analysis', "
    "'{\"ttfb_millis\":900,\"warnings\":[{\"severity\":\"critical\"}],\"web_vitals_score\":40}', 't'),"
    "(3, 'warnings', '[{\"message\":\"m\",\"key\":null,\"link\":null,\"severity\":\"critical\"}]', 't'),"
    "(5, 'complete_analysis', '{\"ttfb_millis\":50,\"warnings\":[],\"web_vitals_score\":10}', 't')",
    "INSERT INTO page_vectors (url, title, vector, word_count, crawl_session_id, ngrams_2, ngrams_3, created_at) "
    "VALUES "
    "('https://example.com/', 'Home of Widgets', '[]', 100, '67890abc-a1b2c3', '{}', '{}', 't'),"
    "('https://example.com/blog/pricing-news', 'Pricing plans explained', '[]', 100, '67890abc-a1b2c3', '{}', '{}', "
    "'t'),"
    "('https://example.com/careers', 'Careers and jobs', '[]', 100, '67890abc-a1b2c3', '{}', '{}', 't')",
};

// Each test gets a directory, a database, a context id and an embedding cache of its own, so tests
// can add rows or remember plans without changing what another one sees.
class MetricsQuery : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test runs going on at the same time, the test name separates
        // the tests within one run.
        dir_ = fs::temp_directory_path() /
               ("qm_nl_metrics_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_path_ = (dir_ / "crawl.db").string();
        {
            // Creating the crawl database lays down the tables the inserts below need. The scope
            // ends here so that this handle is closed before the plain connection opens the file.
            auto db = sitelens::storage::CrawlDatabase::create(db_path_);
            ASSERT_TRUE(db) << db.error().display();
        }
        auto connection = sitelens::storage::Connection::open(db_path_);
        ASSERT_TRUE(connection);
        // The statements run in array order: pages come before the analyzer outputs that refer to
        // them by id.
        for (const char* sql : FIXTURE_SQL) ASSERT_TRUE(connection->execute(sql)) << connection->last_error().display();
        // A session id of its own per test keeps the process-wide context memory apart.
        context_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Goes through the C++ entry point. A failed answer is reported together with its question and
    // comes back as null JSON, because a function with a return value cannot use the ASSERT
    // macros.
    json ask(const std::string& question, bool explain = false, const std::string& session = SESSION) {
        auto answer = query_crawl_metrics(db_path_, session, question, explain, model());
        EXPECT_TRUE(answer) << question << ": " << (answer ? "" : answer.error().display());
        return answer ? *answer : json();
    }

    // The result points at this fixture's cache_ and must not outlive the test.
    TopicModel model() { return {no_metrics_model, &cache_}; }

    fs::path dir_;
    std::string db_path_;
    // No fixture row carries this id, so the tests that ask with it check metric, filters and
    // context instead of figures.
    std::string context_;
    TopicEmbeddingCache cache_;
};

TEST_F(MetricsQuery, PlansValuesAndFilters) {
    // The figures follow from the fixture. Times are 120, 2400 and 900 ms, so two pages exceed
    // 800, and one exceeds 2000 or the default 1000. Statuses 404 and 500 make two broken pages.
    // Page 4 has no score and is left out: (90 + 70.5 + 40) / 3. Example.com counts two crawls,
    // its own www address and the blog subdomain, while myexample.com is another domain. A null
    // page_filter means no scope was found in the question.
    const struct {
        std::string question;
        std::string metric;
        json value;
        json page_filter;
    } cases[] = {
        {"how many pages did we crawl?", "page_count", 4, nullptr},
        {"how many pages on /blog", "page_count", 1, "%/blog%"},
        {"how many pages on the homepage", "page_count", 1, "%/"},  // URLs ending in "/"
        {"indexed pages", "page_count", 1, "%/"},
        {"how many pages on the about page", "page_count", 1, "%about%"},
        {"how many pages on https://Example.com/CAREERS", "page_count", 1, "%https://example.com/careers%"},
        {"how many broken pages", "broken_or_error_pages", 2, nullptr},
        {"any erors on the site?", "broken_or_error_pages", 2, nullptr},
        {"how many critical pages", "critical_issues", 1, nullptr},  // page 3 once, not once per output
        {"pages slower than 2 seconds ttfb", "slow_ttfb_pages", 1, nullptr},
        {"ttfb over 800ms", "slow_ttfb_pages", 2, nullptr},
        {"ttfb", "slow_ttfb_pages", 1, nullptr},
        {"what is the average web vitals score", "avg_web_vitals_score", (90.0 + 70.5 + 40) / 3, nullptr},
        {"top 2 slowest pages",
         "top_n_slowest_ttfb_pages",
         json::array({{{"url", "https://example.com/blog/pricing-news"}, {"ttfb_millis", 2400}},
                      {{"url", "https://example.com/careers"}, {"ttfb_millis", 900}}}),
         nullptr},
        {"top 0 slowest ttfb pages", "top_n_slowest_ttfb_pages",
         json::array({{{"url", "https://example.com/blog/pricing-news"}, {"ttfb_millis", 2400}}}), nullptr},
        {"which pages were found",
         "crawled_pages_list",
         json::array({{{"url", "https://example.com/"}},
                      {{"url", "https://example.com/about"}},
                      {{"url", "https://example.com/blog/pricing-news"}},
                      {{"url", "https://example.com/careers"}}}),
         nullptr},
        // Start times are compared as instants: +05:00 on the 3rd is still after the 2nd.
        {"which site did I crawl last?", "last_crawled_website", "https://blog.example.com/start", nullptr},
        {"how many times have I crawled Example.com", "crawl_count_for_domain", 2, nullptr},
        {"how many times have I crawled blog.example.com?", "crawl_count_for_domain", 1, nullptr},
        {"page count trend",
         "page_count_trend",
         json::array({{{"crawl_session_id", SESSION}, {"page_count", 4}},
                      {{"crawl_session_id", OTHER_SESSION}, {"page_count", 1}}}),
         nullptr},
        {"how many pages about pricing?", "topic_pages",
         json::array({{{"url", "https://example.com/blog/pricing-news"}, {"title", "Pricing plans explained"}}}),
         nullptr},
        {"list of pages that are not about careers",
         "topic_pages",
         json::array({{{"url", "https://example.com/"}, {"title", "Home of Widgets"}},
                      {{"url", "https://example.com/blog/pricing-news"}, {"title", "Pricing plans explained"}}}),
         nullptr},
        {"compare pricing vs careers pages", "compare_topic_page_counts",
         {{"left_topic", "pricing"}, {"left_count", 1}, {"right_topic", "careers"}, {"right_count", 1}}, nullptr},
    };
    // These questions stand alone, as context memory is off by default, so their order does not
    // matter.
    for (const auto& c : cases) {
        const json answer = ask(c.question);
        EXPECT_EQ(answer["metric"], c.metric) << c.question;
        EXPECT_EQ(answer["value"], c.value) << c.question << ": " << answer.dump();
        EXPECT_EQ(answer["page_filter"], c.page_filter) << c.question;
        // The question is echoed as typed, capitals and punctuation included.
        EXPECT_EQ(answer["query"], c.question);
        // Without the option the key is absent altogether, not present with a null value.
        EXPECT_FALSE(answer.contains("explain"));
    }
}

// Pins the exact text C callers receive: keys in alphabetical order, unused slots present as null,
// and the typed path as a bound parameter, not as part of the SQL. The doubled backslash is JSON's
// escape for the single one in the ESCAPE clause.
TEST_F(MetricsQuery, WholeAnswerTextOfACountWithPageFilter) {
    char* text = query_crawl_metrics_nl_ffi(db_path_.c_str(), SESSION, "how many pages on /blog");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              R"({"context":{"applied":[],"enabled":false},"filters":{"compare_topics":null,"crawl_domain":null,)"
              R"("min_ttfb_ms":null,"top_n":null,"topic_exclude":null,"topic_include":null},"metric":"page_count",)"
              R"("page_filter":"%/blog%","query":"how many pages on /blog","retrieval":null,)"
              R"("sql":"SELECT COUNT(*) FROM pages p WHERE p.crawl_session_id = ?1 AND p.url LIKE ?2 ESCAPE '\\'","value":1})");
    free_string(text);
}

TEST_F(MetricsQuery, SlotsOfThePlans) {
    EXPECT_EQ(ask("how many pages about pricing?")["filters"]["topic_include"], "pricing");
    const json not_about = ask("list of pages that are not about careers")["filters"];
    // "not about careers" also contains "about careers"; the topic must land in the exclude slot
    // alone.
    EXPECT_EQ(not_about["topic_exclude"], "careers");
    EXPECT_EQ(not_about["topic_include"], nullptr);
    // The unit is converted to milliseconds, so 2 seconds becomes 2000. With no number at all, as
    // in the bare "ttfb" below, the limit is 1000.
    EXPECT_EQ(ask("pages slower than 2 seconds ttfb")["filters"]["min_ttfb_ms"], 2000);
    EXPECT_EQ(ask("ttfb over 800ms")["filters"]["min_ttfb_ms"], 800);
    EXPECT_EQ(ask("ttfb")["filters"]["min_ttfb_ms"], 1000);
    // A count of 0 is raised to 1, so such a question still lists the slowest page.
    EXPECT_EQ(ask("top 0 slowest ttfb pages")["filters"]["top_n"], 1);
    const json top12 = ask("top 12 slowest");
    // The limit is part of the SQL text, while typed paths go in as bound parameters.
    EXPECT_TRUE(top12["sql"].get<std::string>().ends_with("LIMIT 12"));
    EXPECT_EQ(ask("slowest pages")["metric"], "page_count");  // no number: falls through
    const json compare = ask("compare pricing vs careers pages")["filters"];
    EXPECT_EQ(compare["compare_topics"], json::array({"pricing", "careers"}));
    // The left topic of a comparison also fills topic_include, so that slot alone does not tell a
    // comparison from a topic search.
    EXPECT_EQ(compare["topic_include"], "pricing");
    EXPECT_EQ(ask("how many times have I crawled")["metric"], "page_count");  // no domain
    EXPECT_EQ(ask("how many times have I crawled example.com")["filters"]["crawl_domain"], "example.com");
    // The statement loads URL and title without a topic condition; the matching is done afterwards
    // by scoring each title and URL against the topic.
    EXPECT_EQ(ask("how many pages about pricing?")["sql"], "SELECT url, title FROM page_vectors");
}

TEST_F(MetricsQuery, ExplainObject) {
    const json count = ask("how many pages", true)["explain"];
    // A plain count has no topic to score, so its retrieval is null and no filters are listed.
    EXPECT_EQ(count["detected_intent"], "query_metrics");
    EXPECT_EQ(count["fallback_path_used"], true);
    EXPECT_EQ(count["filters_applied"], json::array());
    EXPECT_EQ(count["chosen_query_plan"]["metric"], "page_count");
    EXPECT_EQ(count["retrieval"], nullptr);

    const json topic = ask("pages about pricing on /blog", true);
    // The intent is reported as unknown, yet the metric plan still finds both the topic and the
    // page scope.
    EXPECT_EQ(topic["explain"]["detected_intent"], "unknown");
    EXPECT_EQ(topic["explain"]["filters_applied"], json::array({"page_filter", "topic_include"}));
    EXPECT_EQ(topic["explain"]["extracted_slots"]["topic_include"], "pricing");
    // The same retrieval object appears at the top level and inside explain, and the two must not
    // drift apart.
    EXPECT_EQ(topic["explain"]["retrieval"], topic["retrieval"]);
    EXPECT_EQ(topic["explain"]["fallback_path_used"], false);  // "pricing" is lexically above 0
    // The long decimals are single precision settings widened to double: 0.55F prints as
    // 0.550000011920929. Comparing the dumped text pins that precision.
    EXPECT_EQ(sitelens::json::dump(topic["retrieval"]),
              R"({"fallback_reason":"no_topic_filters_applied","fallback_used":false,"match_threshold":0.550000011920929,)"
              R"("rerank_bonus":0.07999999821186066,"strategy":"hybrid_lexical_vector","vector_threshold":0.6000000238418579})");
}

TEST_F(MetricsQuery, TopicFallbackAndThresholdFromEnvironment) {
    // "careers" scores 0 on two pages: the lexical fallback is reported.
    const json excluded = ask("list of pages that are not about careers");
    EXPECT_EQ(excluded["retrieval"]["fallback_used"], true);
    EXPECT_EQ(excluded["retrieval"]["fallback_reason"], "vector_unavailable_or_sparse_using_lexical_fallback");

    // The variable is read again for each question, so the change shows in the next answer without
    // a restart.
    sitelens::env::set("DISPATCHER_TOPIC_MATCH_THRESHOLD", "0.7");
    EXPECT_EQ(sitelens::json::dump(ask("pages about pricing")["retrieval"]["match_threshold"]), "0.699999988079071");
    // Text that is not a number falls back to the default of 0.55 and does not fail the question.
    sitelens::env::set("DISPATCHER_TOPIC_MATCH_THRESHOLD", "abc");
    EXPECT_EQ(sitelens::json::dump(ask("pages about pricing")["retrieval"]["match_threshold"]), "0.550000011920929");
    // The environment belongs to the whole process; a value left behind would change the tests
    // that run later.
    sitelens::env::unset("DISPATCHER_TOPIC_MATCH_THRESHOLD");

    // The cosine part switched on without a model: every scoring falls back to its lexical score.
    sitelens::env::set("DISPATCHER_TOPIC_ENABLE_VECTOR", "Yes");
    const json vector_wanted = ask("pages about pricing");
    sitelens::env::unset("DISPATCHER_TOPIC_ENABLE_VECTOR");
    // The missing model is reported as a fallback, while the lexical score alone still finds the
    // one pricing page.
    EXPECT_EQ(vector_wanted["retrieval"]["fallback_used"], true);
    EXPECT_EQ(vector_wanted["value"].size(), 1u);
}

TEST_F(MetricsQuery, TopicScoresWithAFakeModel) {
    // Page texts embed along (1, 0) when they hold "widgets", else (0, 1); the topic "gadgets"
    // embeds along (1, 0): the cosine finds the home page although no word matches.
    const OpenEmbedder open = []() -> sitelens::Result<EmbedText> {
        return EmbedText([](std::string_view text) -> sitelens::Result<std::vector<float>> {
            // The stored title is "Home of Widgets", so finding "widgets" here relies on the page
            // text arriving in lower case.
            if (text.find("widgets") != std::string_view::npos || text == "gadgets") return std::vector<float>{1, 0};
            return std::vector<float>{0, 1};
        });
    };
    // A cache local to this test, so that its content can be looked at after the question.
    TopicEmbeddingCache cache;
    sitelens::env::set("DISPATCHER_TOPIC_ENABLE_VECTOR", "on");
    const auto answer = query_crawl_metrics(db_path_, SESSION, "pages about gadgets", false, {open, &cache});
    // Unset before the assertion, which would leave the test on failure with the switch still on.
    sitelens::env::unset("DISPATCHER_TOPIC_ENABLE_VECTOR");
    ASSERT_TRUE(answer);
    // The home page has cosine 1 with the topic and the other two have 0, so it alone passes the
    // 0.6 vector threshold although its lexical score is 0.
    EXPECT_EQ((*answer)["value"], json::array({{{"url", "https://example.com/"}, {"title", "Home of Widgets"}}}));
    EXPECT_EQ((*answer)["retrieval"]["fallback_reason"], nullptr);
    // The topic's vector is kept under the topic text, so a later scoring of the same topic can
    // reuse it.
    EXPECT_EQ(cache.find("gadgets"), (std::vector<float>{1, 0}));

    const TopicThresholds defaults;
    sitelens::env::set("DISPATCHER_TOPIC_ENABLE_VECTOR", "1");
    // Lexical 1.0 and cosine 1.0 agree: the bonus is capped at 1.
    EXPECT_FLOAT_EQ(hybrid_topic_match_score("home of widgets", "widgets", defaults, {open, &cache}).score, 1.0F);
    sitelens::env::unset("DISPATCHER_TOPIC_ENABLE_VECTOR");
}

TEST(TopicMatching, LexicalScores) {
    // Tokens are trimmed, put in lower case and lose their plural ending, repeatedly where it
    // repeats: "eses" loses "es" twice, "class" loses "s" twice. The short forms are the edge
    // cases: "es" keeps its "e", a lone "s" stays, and "ss" becomes empty.
    EXPECT_EQ(normalize_token("boxes"), "box");
    EXPECT_EQ(normalize_token("eses"), "");
    EXPECT_EQ(normalize_token("pages"), "pag");
    EXPECT_EQ(normalize_token("class"), "cla");
    EXPECT_EQ(normalize_token("es"), "e");
    EXPECT_EQ(normalize_token("ss"), "");
    EXPECT_EQ(normalize_token(" S "), "s");
    // The score is the share of topic words found in the text. Both sides are normalized, so
    // "boxes" meets "box".
    EXPECT_FLOAT_EQ(lexical_topic_score("https://x.test/p pricing plans", "pricing"), 1.0F);
    EXPECT_FLOAT_EQ(lexical_topic_score("a blue box here", "blue boxes"), 1.0F);
    // One of two topic words is found: 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(lexical_topic_score("a box here", "red boxes"), 0.5F);
    // A topic word that normalizes to nothing counts as found, so a topic made of such words
    // matches whatever text it is given.
    EXPECT_FLOAT_EQ(lexical_topic_score("anything", "ss"), 1.0F);
    EXPECT_FLOAT_EQ(lexical_topic_score("url title", "ss ss"), 1.0F);
    EXPECT_FLOAT_EQ(lexical_topic_score("nothing", "zebra"), 0.0F);
}

TEST(TopicMatching, EnvF32) {
    // The fallback passed below is 0.5, so a parsed value of 0.5 marks a rejected text. The whole
    // text has to be a number: one leading sign and an exponent are accepted, while a space, a
    // second sign or a trailing letter is not.
    const struct {
        const char* value;
        float parsed;
    } cases[] = {{"0.7", 0.7F}, {"+0.25", 0.25F}, {"-1", -1.0F}, {"abc", 0.5F}, {" 0.7", 0.5F}, {"", 0.5F},
                 {"1e-1", 0.1F}, {"+-1", 0.5F}, {"0.7x", 0.5F}};
    for (const auto& c : cases) {
        sitelens::env::set("QM_TEST_ENV_F32", c.value);
        EXPECT_FLOAT_EQ(env_f32("QM_TEST_ENV_F32", 0.5F), c.parsed) << c.value;
    }
    sitelens::env::unset("QM_TEST_ENV_F32");
    // An unset variable gives the fallback, just as an empty one does in the table.
    EXPECT_FLOAT_EQ(env_f32("QM_TEST_ENV_F32", 0.5F), 0.5F);
}

TEST_F(MetricsQuery, ContextMemoryFollowUps) {
    const std::string s = context_;
    // Memory is off by default: a follow-up is answered on its own.
    ask("pages about pricing", false, s);
    // The pricing question before it left nothing to inherit: neither the enabled flag nor the
    // applied list shows a trace of it.
    json alone = ask("also only for careers", false, s);
    EXPECT_EQ(alone["context"], (json{{"enabled", false}, {"applied", json::array()}}));

    // A directive is answered with a short object of its own, without filters, SQL or page filter,
    // since no metric question was run.
    const json enabled = ask("Please remember context", false, s);
    EXPECT_EQ(sitelens::json::dump(enabled),
              R"({"context":{"applied":[],"directive":"enable","enabled":true},"metric":"context_control",)"
              R"("query":"Please remember context","value":{"note":"Session context memory enabled for this session.","ok":true}})");

    // Asked again before most follow-ups below, because a follow-up's own plan is remembered too
    // and would be the starting point of the next one.
    ask("pages about pricing", false, s);
    const json also = ask("also how many pages", false, s);
    // On its own "also how many pages" is a page count; the remembered plan turns it into a topic
    // question about pricing.
    EXPECT_EQ(also["metric"], "topic_pages");
    EXPECT_EQ(also["filters"]["topic_include"], "pricing");
    EXPECT_EQ(also["context"]["applied"], json::array({"inherited_metric_topic_pages", "inherited_include_topic"}));
    EXPECT_EQ(also["sql"], "SELECT COUNT(*) FROM pages p WHERE p.crawl_session_id = ?1");  // the count's text stays

    ask("pages about pricing", false, s);
    const json exclude = ask("same query but exclude careers pages", false, s);
    // The exclusion is added to the inherited topic and does not replace it, and the applied list
    // names the steps in the order they were taken.
    EXPECT_EQ(exclude["filters"]["topic_exclude"], "careers");
    EXPECT_EQ(exclude["context"]["applied"], json::array({"inherited_metric_topic_pages", "inherited_include_topic",
                                                          "applied_follow_up_exclude_topic"}));

    ask("pages about pricing", false, s);
    const json blog = ask("now only for the blog", false, s);
    // The inherited topic is noted first and then overwritten by the follow-up's own words, which
    // is why both steps appear in the applied list.
    EXPECT_EQ(blog["filters"]["topic_include"], "the blog");
    EXPECT_EQ(blog["page_filter"], "%blog%");
    EXPECT_EQ(blog["context"]["applied"],
              json::array({"inherited_metric_topic_pages", "inherited_include_topic", "applied_follow_up_include_topic",
                           "applied_follow_up_page_scope"}));

    ask("how many pages", false, s);
    // The plan remembered here is a plain count without a topic, so the follow-up takes nothing
    // from it and is answered by itself.
    EXPECT_EQ(ask("also broken pages", false, s)["context"]["applied"], json::array());

    ask("pages about pricing", false, s);
    EXPECT_EQ(ask("reset context", false, s)["context"]["directive"], "reset");
    // The reset dropped the pricing plan, so the same words that gave topic_pages above now give a
    // plain count, while memory itself stays on.
    const json after_reset = ask("also how many pages", false, s);
    EXPECT_EQ(after_reset["metric"], "page_count");
    EXPECT_EQ(after_reset["context"]["enabled"], true);

    // The sentence contains "remember context" as well, so the negated form has to win over the
    // enabling one.
    EXPECT_EQ(ask("don't remember context", false, s)["context"]["directive"], "disable");
    // When a question holds both directives, reset wins over enable.
    EXPECT_EQ(ask("clear context and remember context", false, s)["context"]["directive"], "reset");
}

TEST_F(MetricsQuery, ContextMemoryStaysBounded) {
    const std::string s = context_;
    ask("remember context", false, s);
    ask("pages about pricing", false, s);
    // Each follow-up builds on the plan the one before it left behind. A plan that gathered text
    // or topics along the way would have grown ten thousand times by the end.
    for (int i = 0; i < 10'000; ++i) {
        ASSERT_TRUE(query_crawl_metrics(db_path_, s, "also only for pricing", false, model()));
    }
    const auto state = get_session_context_state(s);
    ASSERT_TRUE(state && state->last_plan);
    // After the whole chain the topic is still the single word, neither repeated nor joined with
    // earlier ones.
    EXPECT_EQ(state->last_plan->fields.topic_include, "pricing");
    // Fills the store with ten thousand further session ids and checks the limit after each
    // insert, so going over it even for a moment fails the test.
    for (int i = 0; i < 10'000; ++i) {
        set_session_context_state(s + "/" + std::to_string(i), SessionContextState{std::nullopt, true});
        ASSERT_LE(session_context_count(), MAX_SESSION_CONTEXTS);
    }
}

TEST_F(MetricsQuery, FailureObjectAndBadArguments) {
    // No database at the path: the error object, and no file is left behind.
    const std::string missing = (dir_ / "missing.db").string();
    // SQLite creates a missing file when it is opened for writing in the usual way; a question
    // must report the failure instead and leave the path empty.
    char* text = query_crawl_metrics_nl_ffi(missing.c_str(), SESSION, "how many pages");
    ASSERT_NE(text, nullptr);
    const json failure = json::parse(text);
    free_string(text);
    EXPECT_EQ(failure["error"], true);
    EXPECT_EQ(failure["query"], "how many pages");
    // The object has exactly three keys: error, query and message.
    EXPECT_EQ(failure.size(), 3u);
    EXPECT_FALSE(failure["message"].get<std::string>().empty());
    EXPECT_FALSE(fs::exists(missing));

    // A file that is not a database.
    const std::string junk = (dir_ / "junk.db").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // question opens the file.
    std::ofstream(junk) << "this is not a database file, only some text that is long enough to have a header";
    // The quotes in the question check that it is escaped in the error object, and the explain
    // option must add nothing to a failure.
    text = query_crawl_metrics_nl_ffi_with_options(junk.c_str(), SESSION, "how many \"pages\"", 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), R"({"error":true,"message":"file is not a database","query":"how many \"pages\""})");
    free_string(text);

    // A database without the tables: the count fails with SQLite's message; the history plans answer.
    const std::string empty = (dir_ / "empty.db").string();
    // SQLite takes a file of zero bytes as a valid database without tables, so opening succeeds
    // and the failure comes from the query.
    std::ofstream(empty).close();
    text = query_crawl_metrics_nl_ffi(empty.c_str(), SESSION, "how many pages");
    EXPECT_EQ(std::string(text), R"({"error":true,"message":"no such table: pages","query":"how many pages"})");
    free_string(text);
    // The missing table of crawls is treated as no history: a null site here and a count of 0
    // below, where the page count above is an error.
    const auto last = query_crawl_metrics(empty, SESSION, "which site did I crawl last?", false, model());
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["value"], nullptr);
    EXPECT_EQ((*query_crawl_metrics(empty, SESSION, "how many times have I crawled example.com", false, model()))["value"], 0);
    // The file must still be empty: writing even a header would mean that a question had changed
    // it.
    EXPECT_EQ(fs::file_size(empty), 0u);

    // Arguments that cannot be read give a null pointer instead of the error object, so a C caller
    // has to check for null before using the text.
    EXPECT_EQ(query_crawl_metrics_nl_ffi(nullptr, SESSION, "q"), nullptr);
    EXPECT_EQ(query_crawl_metrics_nl_ffi(db_path_.c_str(), nullptr, "q"), nullptr);
    EXPECT_EQ(query_crawl_metrics_nl_ffi(db_path_.c_str(), SESSION, nullptr), nullptr);
    // 0xC3 opens a two-byte UTF-8 sequence and "(" cannot continue it. In the next call, 0xFF is a
    // byte that UTF-8 does not use at all.
    EXPECT_EQ(query_crawl_metrics_nl_ffi(db_path_.c_str(), SESSION, "how many \xC3("), nullptr);
    EXPECT_EQ(query_crawl_metrics_nl_ffi_with_options(db_path_.c_str(), "\xFF", "how many", 1), nullptr);
}

TEST_F(MetricsQuery, HostileQuestionsAreAnsweredWithoutTouchingTheDatabase) {
    // Noted before the first question and compared at the end, after the last one.
    const auto before = fs::last_write_time(db_path_);
    const auto size = fs::file_size(db_path_);
    const struct {
        std::string question;
        std::string metric;
        json value;
    } cases[] = {
        // SQL text in the question only ever reaches a bound parameter, and LIKE wildcards typed
        // in it match only themselves ("/%" is the scope "/": the path stops at the "%").
        {"how many pages on /x'; DROP TABLE pages; --", "page_count", 0},
        {"how many pages on /%", "page_count", 4},
        {"how many pages on /_", "page_count", 0},
        {"how many pages on \"/blog\"", "page_count", 4},  // no scope: the quote stops the path
        {"which pages were found' OR 1=1 --", "crawled_pages_list", json()},
        {"how many pages about ' OR '1'='1", "topic_pages", json()},
    };
    for (const auto& c : cases) {
        const json answer = ask(c.question);
        EXPECT_EQ(answer["metric"], c.metric) << c.question;
        // A null in the table means that the value is not compared here, only the metric. The list
        // question's size is checked on its own after the loop.
        if (!c.value.is_null()) {
            EXPECT_EQ(answer["value"], c.value) << c.question << ": " << answer.dump();
        }
    }
    // The four pages of this session, not the five in the table: the typed OR condition did not
    // widen the query.
    EXPECT_EQ(ask("which pages were found' OR 1=1 --")["value"].size(), 4u);
    // A session that does not exist: zero counts, empty lists, null average.
    EXPECT_EQ(ask("which pages were found", false, "nope")["value"], json::array());
    EXPECT_EQ(ask("average web vitals", false, "nope")["value"], nullptr);
    EXPECT_EQ(ask("top 3 slowest", false, "nope")["value"], json::array());

    // A question of a megabyte, and one made of dotted runs that make naive patterns quadratic.
    std::string big = "how many pages about ";
    while (big.size() < 1'000'000) big += "pricing a.b.c. not about careers ";
    // Only the metric is checked, as the point is that a question this long is still answered.
    EXPECT_EQ(ask(big)["metric"], "topic_pages");
    std::string dots = "how many pages on ";
    while (dots.size() < 1'000'000) dots += "a.";
    EXPECT_EQ(ask(dots)["metric"], "page_count");

    auto connection = sitelens::storage::Connection::open(db_path_);
    ASSERT_TRUE(connection);
    auto tables = connection->prepare("SELECT COUNT(*) FROM pages");
    // All five fixture pages, over both sessions that have some, are still there after the DROP
    // TABLE question.
    ASSERT_TRUE(tables && tables->step() && tables->read_i64(0) == 5);
    EXPECT_EQ(fs::last_write_time(db_path_), before);
    EXPECT_EQ(fs::file_size(db_path_), size);
}

TEST_F(MetricsQuery, TypedWildcardsMatchOnlyThemselves) {
    // The fixture gives this session a crawl record but no pages, so the four rows added here are
    // all it holds.
    constexpr const char* WILD = "67890aaa-000000";
    {
        auto connection = sitelens::storage::Connection::open(db_path_);
        ASSERT_TRUE(connection);
        // The second row is the trap: an unescaped "_" stands for one arbitrary character, so
        // "new_page" used as a raw pattern would also match "newXpage".
        ASSERT_TRUE(connection->execute(
            "INSERT INTO pages (id, url, html_content, request_headers, response_headers, status_code, crawl_timestamp, "
            "crawl_config, app_version, crawl_session_id) VALUES "
            "(6, 'https://example.com/new_page', '', '{}', '{}', 200, 't', '{}', 'v', '67890aaa-000000'),"
            "(7, 'https://example.com/newXpage', '', '{}', '{}', 200, 't', '{}', 'v', '67890aaa-000000'),"
            "(8, 'https://example.com/100%25', '', '{}', '{}', 200, 't', '{}', 'v', '67890aaa-000000'),"
            "(9, 'https://example.com/a\\b', '', '{}', '{}', 200, 't', '{}', 'v', '67890aaa-000000')"))
            << connection->last_error().display();
    }
    // The doubled backslashes are C++ spelling; the filter holds one before each typed wildcard.
    // The outer percent signs are added by the code and keep their meaning of any text before and
    // after.
    const struct {
        std::string question;
        json value;
        std::string page_filter;
    } cases[] = {
        {"which pages were found on example.com/new_page", json::array({{{"url", "https://example.com/new_page"}}}),
         "%example.com/new\\_page%"},
        {"which pages were found on https://example.com/new_page",
         json::array({{{"url", "https://example.com/new_page"}}}), "%https://example.com/new\\_page%"},
        // "%" alone would match every page; typed, it is the literal sign.
        {"which pages were found on https://example.com/%", json::array(), "%https://example.com/\\%%"},
        {"which pages were found on https://example.com/100%25", json::array({{{"url", "https://example.com/100%25"}}}),
         "%https://example.com/100\\%25%"},
        {"which pages were found on /new_page", json::array({{{"url", "https://example.com/new_page"}}}),
         "%/new\\_page%"},
    };
    for (const auto& c : cases) {
        const json answer = ask(c.question, false, WILD);
        EXPECT_EQ(answer["metric"], "crawled_pages_list") << c.question;
        EXPECT_EQ(answer["value"], c.value) << c.question << ": " << answer.dump();
        EXPECT_EQ(answer["page_filter"], c.page_filter) << c.question;
    }
    // The count plan has to respect the escape as the list plan does: 1 here, where a raw
    // underscore would give 2.
    EXPECT_EQ(ask("how many pages on example.com/new_page", false, WILD)["value"], 1);
    // The fixed patterns keep their wildcards.
    EXPECT_EQ(ask("how many pages on the homepage", false, WILD)["value"], 0);
    EXPECT_EQ(ask("which pages were found", false, WILD)["value"].size(), 4u);
}

TEST(ScopeFilters, LikePatternsOfTypedText) {
    // The escape character is itself escaped, or a typed backslash would change the meaning of the
    // character after it.
    EXPECT_EQ(escape_like("a%b_c\\d"), "a\\%b\\_c\\\\d");
    // The way back from a pattern to readable text: the outer percent signs are dropped and the
    // escapes undone.
    EXPECT_EQ(page_filter_text("%/a\\_b%"), "/a_b");
    // A round trip whose text ends in a backslash: the pattern ends in two backslashes and a
    // percent sign, and that last sign must be read as the outer wildcard, not as an escaped one.
    EXPECT_EQ(page_filter_text("%" + escape_like("x%_\\") + "%"), "x%_\\");
    // The homepage pattern has a percent sign on the left side alone, so neither end may be cut
    // blindly.
    EXPECT_EQ(page_filter_text("%/"), "/");
    EXPECT_EQ(page_filter_text("%blog%"), "blog");
    EXPECT_EQ(page_filter_text("%%"), "");
}

TEST(ScopeFilters, DomainsAndScopes) {
    EXPECT_EQ(normalize_domain("https://www.Example.com/path?x=1#top"), "example.com");
    EXPECT_EQ(normalize_domain("(Example.com),"), "example.com");
    EXPECT_EQ(normalize_domain("Example.com:8080/x"), "example.com:8080");
    EXPECT_EQ(normalize_domain("localhost"), std::nullopt);
    EXPECT_EQ(normalize_domain("http://"), std::nullopt);
    EXPECT_EQ(normalize_domain(""), std::nullopt);
    EXPECT_EQ(normalize_domain("www."), std::nullopt);
    // The first argument is the domain asked for, the second the one it is held against. Equal
    // names and subdomains match.
    EXPECT_TRUE(domains_match("example.com", "blog.example.com"));
    EXPECT_TRUE(domains_match("example.com", "example.com"));
    // The subdomain test needs a dot before the name, so sharing the same ending is not enough.
    // The next line shows that the match does not work from subdomain to parent.
    EXPECT_FALSE(domains_match("example.com", "myexample.com"));
    EXPECT_FALSE(domains_match("blog.example.com", "example.com"));
    EXPECT_EQ(extract_url_scope_filter("how many pages on /blog/posts"), "%/blog/posts%");
    // A bare word after "in" is no scope; it takes a path with a slash or a name with a dot.
    EXPECT_EQ(extract_url_scope_filter("pages in docs"), std::nullopt);
    // The typed path is put in lower case, as are the host and path of the next question.
    EXPECT_EQ(extract_url_scope_filter("pages under /Docs"), "%/docs%");
    EXPECT_EQ(extract_url_scope_filter("pages of Shop.Example.com/X"), "%shop.example.com/x%");
    EXPECT_TRUE(is_list_pages_query("which pages were found"));
    EXPECT_TRUE(is_list_pages_query("list the page urls we crawled"));
    // The wording decides: a question starting with "which pages" is not enough to be taken as a
    // list request.
    EXPECT_FALSE(is_list_pages_query("which pages did you find"));
    // Misspellings count as a signal, so "erors" still leads to the error metric.
    EXPECT_TRUE(has_error_metric_signal("any erors on the site?"));
    EXPECT_FALSE(has_error_metric_signal("all fine"));
}

}  // namespace
