// The metric-question pipeline: directive, values from the question, plan choice, follow-up merge,
// execution on a read-only connection of its own, answer and explain objects.
#include "nl_dispatcher/metrics_query.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nl_dispatcher/bare_domain.h"
#include "nl_dispatcher/keywords.h"
#include "nl_dispatcher/scope_filters.h"
#include "nl_dispatcher/session_context.h"
#include "nl_dispatcher/slot_extraction.h"
#include "nl_dispatcher/user_intent.h"
#include "sitelens/storage/connection.h"
#include "sitelens/storage/statement.h"
#include "sitelens/utils/regex.h"
#include "sitelens/utils/unicode.h"

namespace ffi::nl_dispatcher {
namespace {

using nlohmann::json;
using sitelens::Result;
using sitelens::storage::Connection;
using sitelens::storage::Statement;
using sitelens::utils::Regex;

// Answers a question about stored crawls by turning it into one QueryPlan and running that plan.
// The extractors fill Extracted, choose_plan copies the values its metric uses into the plan's
// fields and writes the SQL, and merge_follow_up gets the plan before it is run. execute picks the
// runner by the metric name, so the names in both functions must agree. Statements with ?1 go
// through prepare_bound, which also binds ?2 when a page filter is set. Errors travel back as
// Result values, and the plan is stored for later questions only after it has run.
constexpr std::string_view TOPIC_SQL = "SELECT url, title FROM page_vectors";
// Used by the slow_ttfb_pages plan when the question gives no threshold; the topic plans leave the
// field empty instead.
constexpr std::int64_t DEFAULT_MIN_TTFB_MS = 1000;

// value() throws when a pattern does not compile, so this suits fixed patterns only. The callers
// keep the result in a function-local static, which compiles it once, on first use.
Regex compiled(const char* pattern) { return Regex::compile(pattern).value(); }

// ---- Values taken from the question ----------------------------------------------------------

std::optional<std::string> page_filter_of(std::string_view question, std::string_view lower) {
    // The results are LIKE patterns: "%/" stands for any URL that ends in a slash. The fixed page
    // names come first, so "homepage" wins over a URL scope in the same question.
    if (contains_any(lower, {"homepage", "home page", "index"})) return "%/";
    if (contains(lower, "about page")) return "%about%";
    if (contains(lower, "contact page")) return "%contact%";
    return extract_url_scope_filter(question);
}

std::optional<std::string> crawl_domain_of(std::string_view question) {
    if (const auto url = extract_url(question)) {
        // A URL that gives no domain does not end the search; the bare name below still gets its
        // chance.
        if (auto domain = normalize_domain(*url)) return domain;
    }
    // NameOnly leaves a path out, so "example.com/a" is found as "example.com".
    if (const auto name = find_bare_domain(question, DomainTail::NameOnly)) return normalize_domain(*name);
    return std::nullopt;
}

std::optional<std::string> topic_of(std::string_view capture) {
    const std::string_view topic = sitelens::unicode::trim_white_space(capture);
    // "about pages" captures the word "pages", which names no topic. The comparison is exact, so
    // the captures must come from lower-cased text, as they do in topics_of.
    if (topic.empty() || topic == "page" || topic == "pages") return std::nullopt;
    return std::string(topic);
}

// Whether `lower` has "not" and at least one white-space character right before `at`.
bool preceded_by_not(std::string_view lower, std::size_t at) {
    static const Regex NOT_BEFORE = compiled(R"(not\s+$)");
    // The pattern needs only a short tail: "not" and the spaces before `at`. Spaces are bounded so
    // that a long run of them cannot make this quadratic.
    constexpr std::size_t TAIL = 256;
    // At most 256 bytes before `at` are looked at: for `at` = 300 the tail starts at byte 44.
    const std::size_t from = at > TAIL ? at - TAIL : 0;
    // The cut can fall inside a multi-byte character. The loop below drops the leftover bytes,
    // because Regex does not match a subject that is invalid UTF-8.
    std::string_view tail = lower.substr(from, at - from);
    while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) tail.remove_prefix(1);
    return NOT_BEFORE.is_match(tail);
}

struct Topics {
    std::optional<std::string> include;
    std::optional<std::string> exclude;
};

// The patterns have no (?i), so the text must already be lower-cased. A topic runs to the first
// stop word, punctuation mark or end of text. "pages not about pricing, about shipping" gives
// exclude "pricing" and include "shipping".
Topics topics_of(std::string_view lower) {
    static const Regex EXCLUDE =
        compiled(R"(not\s+about\s+([a-z0-9\-_\s]+?)(?:\s+(?:with|where|that|on|in)\b|[\?\.,!]|$))");
    static const Regex INCLUDE = compiled(R"(about\s+([a-z0-9\-_\s]+?)(?:\s+(?:with|where|that|on|in)\b|[\?\.,!]|$))");
    Topics topics;
    if (const auto groups = EXCLUDE.captures(lower)) topics.exclude = topic_of(groups->text(1));
    for (const auto& groups : INCLUDE.captures_all(lower)) {
        // INCLUDE also matches the "about" inside "not about", which EXCLUDE has already handled,
        // so those matches are passed over.
        if (preceded_by_not(lower, groups[0]->start)) continue;
        // The first match that is not negated decides, even when topic_of finds no topic in it.
        topics.include = topic_of(groups.text(1));
        break;
    }
    return topics;
}

// A number counts as a threshold only if the question mentions "ttfb" or "slow"; otherwise the 5
// in "top 5 pages" could become one.
std::optional<std::int64_t> min_ttfb_of(std::string_view question, std::string_view lower) {
    if (!contains(lower, "ttfb") && !contains(lower, "slow")) return std::nullopt;
    const auto found = extract_numeric_with_unit(question);
    if (!found) return std::nullopt;
    const auto& unit = found->second;
    const bool seconds = unit && (*unit == "s" || *unit == "sec" || *unit == "secs" || *unit == "second" ||
                                  *unit == "seconds");
    // Seconds become milliseconds, so 2 with "sec" gives 2000. A missing or different unit leaves
    // the number as milliseconds.
    return static_cast<std::int64_t>(found->first) * (seconds ? 1000 : 1);
}

std::optional<std::int64_t> top_n_of(std::string_view question) {
    // The word boundary after at most three digits makes "top 1000" no match at all, instead of
    // reading it as 100.
    static const Regex TOP = compiled(R"((?i)\btop\s+(\d{1,3})\b)");
    const auto groups = TOP.captures(question);
    if (!groups) return std::nullopt;
    const std::string_view digits = groups->text(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // With Unicode properties on, \d also accepts digits outside ASCII, which from_chars cannot
    // read; such a number counts as absent.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // "top 0" becomes 1, so the value put into LIMIT lies between 1 and 999.
    return std::max<std::int64_t>(n, 1);
}

// Matches the question as typed and lower-cases both sides afterwards: "Compare Red Shoes vs.
// Boots pages" gives "red shoes" and "boots".
std::optional<std::pair<std::string, std::string>> compare_pair_of(std::string_view question) {
    static const Regex COMPARE = compiled(
        R"((?i)\bcompare\s+([a-z0-9\-_\s]+?)\s+vs\.?\s+([a-z0-9\-_\s]+?)(?:\s+(?:topic|topics|page|pages)\b|[\?\.,!]|$))");
    const auto groups = COMPARE.captures(question);
    if (!groups) return std::nullopt;
    std::string left = sitelens::unicode::to_lower(sitelens::unicode::trim_white_space(groups->text(1)));
    std::string right = sitelens::unicode::to_lower(sitelens::unicode::trim_white_space(groups->text(2)));
    // The groups accept white space, so a side can be blank after trimming; then there is no
    // comparison at all.
    if (left.empty() || right.empty()) return std::nullopt;
    return std::make_pair(std::move(left), std::move(right));
}

// ---- Plan choice -----------------------------------------------------------------------------

struct Extracted {
    std::optional<std::string> page_filter;
    std::optional<std::string> crawl_domain;
    Topics topics;
    std::optional<std::int64_t> min_ttfb_ms;
    std::optional<std::int64_t> top_n;
    std::optional<std::pair<std::string, std::string>> compare_topics;
};

bool asks_last_crawled_site(std::string_view lower) {
    static const Regex LAST_SITE = compiled(R"((?i)\b(last)\s+(site|website|domain)\s+(?:that\s+)?i\s+crawl(?:ed)?\b)");
    return (contains_any(lower, {"website", "site", "domain"}) &&
            contains_any(lower, {"crawl last", "crawled last", "last crawl", "did i crawl last"})) ||
           LAST_SITE.is_match(lower);
}

// The clause and prepare_bound test the same field, so ?2 is in the SQL exactly when it is bound.
// The filter text itself stays out of the SQL, and a plan must set its page_filter before calling
// this.
std::string page_clause(const PlanFields& fields) {
    return fields.page_filter ? fmt::format(" AND p.url LIKE ?2 ESCAPE '{}'", LIKE_ESCAPE) : "";
}

// The first matching test wins, so narrow questions come before broad ones. A value found in the
// question but not used by the chosen plan is left out of its fields, and so does not show up as
// an applied filter.
QueryPlan choose_plan(std::string_view lower, const Extracted& x) {
    QueryPlan plan;
    PlanFields& f = plan.fields;
    // Without a domain there is nothing to count, and the question falls through to the later
    // plans.
    if (contains_any(lower, {"how many times", "number of times", "times have i crawled"}) && contains(lower, "crawl") &&
        x.crawl_domain) {
        plan.metric = "crawl_count_for_domain";
        // Fetches every start URL, because crawl_count compares normalised domains in code and not
        // in SQL.
        plan.sql = "SELECT start_url FROM crawl_metadata";
        f.crawl_domain = x.crawl_domain;
        return plan;
    }
    if (asks_last_crawled_site(lower)) {
        plan.metric = "last_crawled_website";
        // The id settles ties between equal start times. SQLite's datetime() gives NULL for a time
        // it cannot parse, and NULL sorts last in descending order.
        plan.sql = "SELECT start_url FROM crawl_metadata ORDER BY datetime(start_time) DESC, id DESC LIMIT 1";
        return plan;
    }
    if (contains(lower, "trend") && contains_any(lower, {"pages", "page count", "count"})) {
        plan.metric = "page_count_trend";
        // Covers all sessions, so there is no ?1 here and the statement must not go through
        // prepare_bound.
        plan.sql = "SELECT crawl_session_id, COUNT(*) AS page_count FROM pages GROUP BY crawl_session_id ORDER BY "
                   "crawl_session_id";
        return plan;
    }
    // Set after the plans that look across crawls, so those do not report a page filter they would
    // ignore.
    f.page_filter = x.page_filter;
    if (x.compare_topics) {
        plan.metric = "compare_topic_page_counts";
        // This SQL has no session or page condition. Both reach scan_compare_topics separately,
        // through the session id and the plan's fields.
        plan.sql = TOPIC_SQL;
        f.topic_include = x.compare_topics->first;
        f.min_ttfb_ms = x.min_ttfb_ms;
        f.compare_topics = x.compare_topics;
        return plan;
    }
    // Without a "top N" the question goes on to the later tests, where "ttfb" can still turn it
    // into a count.
    if (contains(lower, "slowest") && x.top_n) {
        plan.metric = "top_n_slowest_ttfb_pages";
        f.top_n = x.top_n;
        // The limit can be written straight into the SQL because it is an integer from top_n_of.
        // The NOT NULL test leaves out outputs that hold no TTFB value.
        plan.sql = fmt::format(
            "SELECT p.url, CAST(json_extract(ao.output_data, '$.ttfb_millis') AS INTEGER) AS ttfb_millis FROM pages p "
            "JOIN analyzer_outputs ao ON ao.page_id = p.id WHERE p.crawl_session_id = ?1 AND "
            "json_extract(ao.output_data, '$.ttfb_millis') IS NOT NULL{} ORDER BY ttfb_millis DESC LIMIT {}",
            page_clause(f), *x.top_n);
        return plan;
    }
    // Also chosen when no topic could be captured: in "pages about café" the "é" is outside the
    // pattern's character set, so both topics stay empty. "about page" is left out because
    // page_filter_of treats it as a page name.
    if (x.topics.include || x.topics.exclude || (contains(lower, "pages") && contains(lower, "about") &&
                                                 !contains(lower, "about page")) ||
        contains(lower, "list of pages that are not about")) {
        plan.metric = "topic_pages";
        plan.sql = TOPIC_SQL;
        f.topic_include = x.topics.include;
        f.topic_exclude = x.topics.exclude;
        f.min_ttfb_ms = x.min_ttfb_ms;
        return plan;
    }
    if (is_list_pages_query(lower)) {
        plan.metric = "crawled_pages_list";
        plan.sql = fmt::format("SELECT p.url FROM pages p WHERE p.crawl_session_id = ?1{} ORDER BY p.url ASC",
                               page_clause(f));
        return plan;
    }
    // Must come before the general counts, since a question on average web vitals that also says
    // "ttfb" would otherwise end there.
    if (contains(lower, "average") && contains(lower, "web vitals")) {
        plan.metric = "avg_web_vitals_score";
        plan.sql = fmt::format(
            "SELECT AVG(CAST(json_extract(ao.output_data, '$.web_vitals_score') AS REAL)) FROM pages p JOIN "
            "analyzer_outputs ao ON ao.page_id = p.id WHERE p.crawl_session_id = ?1 AND "
            "json_extract(ao.output_data, '$.web_vitals_score') IS NOT NULL{}",
            page_clause(f));
        return plan;
    }
    // The two counts over joined outputs count each page once, however many outputs it stored.
    if (contains(lower, "ttfb")) {
        plan.metric = "slow_ttfb_pages";
        // The resolved threshold is stored in the field, so the answer reports 1000 even when the
        // question named none. The SQL compares with ">", so a page at exactly 1000 ms is not
        // counted.
        f.min_ttfb_ms = x.min_ttfb_ms.value_or(DEFAULT_MIN_TTFB_MS);
        plan.sql = fmt::format(
            "SELECT COUNT(DISTINCT p.id) FROM pages p JOIN analyzer_outputs ao ON ao.page_id = p.id WHERE "
            "p.crawl_session_id = ?1 AND CAST(json_extract(ao.output_data, '$.ttfb_millis') AS INTEGER) > {}{}",
            *f.min_ttfb_ms, page_clause(f));
        return plan;
    }
    if (contains(lower, "critical")) {
        plan.metric = "critical_issues";
        // Searches the stored JSON as text, so it relies on there being no space between the key,
        // the colon and the value.
        plan.sql = fmt::format(
            "SELECT COUNT(DISTINCT p.id) FROM pages p JOIN analyzer_outputs ao ON ao.page_id = p.id WHERE "
            "p.crawl_session_id = ?1 AND ao.output_data LIKE '%\"severity\":\"Critical\"%'{}",
            page_clause(f));
        return plan;
    }
    if (has_error_metric_signal(lower)) {
        plan.metric = "broken_or_error_pages";
        plan.sql = fmt::format("SELECT COUNT(*) FROM pages p WHERE p.crawl_session_id = ?1 AND p.status_code >= 400{}",
                               page_clause(f));
        return plan;
    }
    // The catch-all for questions no earlier test claimed; explain_object reports this metric as
    // the fallback path.
    plan.metric = "page_count";
    plan.sql = fmt::format("SELECT COUNT(*) FROM pages p WHERE p.crawl_session_id = ?1{}", page_clause(f));
    return plan;
}

// ---- Execution -------------------------------------------------------------------------------

Result<Statement> prepare_bound(Connection& db, const QueryPlan& plan, std::string_view session_id) {
    auto statement = db.prepare(plan.sql);
    if (!statement) return tl::unexpected(statement.error());
    // Binding needs a ?1 in the SQL, which is why the plans across all crawls call db.prepare
    // themselves.
    if (auto bound = statement->bind_text(1, session_id); !bound) return tl::unexpected(bound.error());
    if (plan.fields.page_filter) {
        if (auto bound = statement->bind_text(2, *plan.fields.page_filter); !bound) return tl::unexpected(bound.error());
    }
    return statement;
}

Result<json> crawl_count(Connection& db, const QueryPlan& plan) {
    const auto exists = sqlite_table_exists(db);
    if (!exists) return tl::unexpected(exists.error());
    // The answer is 0 without preparing the statement, which would fail on a missing table.
    if (!*exists) return json(0);
    auto statement = db.prepare(plan.sql);
    if (!statement) return tl::unexpected(statement.error());
    std::int64_t count = 0;
    for (;;) {
        const auto row = statement->step();
        if (!row) return tl::unexpected(row.error());
        if (!*row) break;
        const auto start_url = statement->read_text(0);
        if (!start_url) return tl::unexpected(start_url.error());
        const auto domain = normalize_domain(*start_url);
        // A start URL without a usable domain is skipped, not treated as an error. crawl_domain
        // may be dereferenced because choose_plan picks this metric only when it is set.
        if (domain && domains_match(*plan.fields.crawl_domain, *domain)) ++count;
    }
    return json(count);
}

Result<json> last_crawled(Connection& db, const QueryPlan& plan) {
    const auto exists = sqlite_table_exists(db);
    if (!exists) return tl::unexpected(exists.error());
    if (!*exists) return json(nullptr);
    auto statement = db.prepare(plan.sql);
    if (!statement) return tl::unexpected(statement.error());
    const auto row = statement->step();
    // From here on a failed step or read gives null, like an empty table, while a failure to check
    // the table or prepare the statement is returned as an error.
    if (!row || !*row) return json(nullptr);
    const auto start_url = statement->read_text(0);
    if (!start_url) return json(nullptr);
    return json(*start_url);
}

// Runs the statement to its end, each row becoming one element of the answer's array.
template <typename RowToJson>
Result<json> collect_rows(Result<Statement> statement, RowToJson&& to_json) {
    // Taking the Result itself lets callers pass a prepare call straight in and leaves its failure
    // to be handled here.
    if (!statement) return tl::unexpected(statement.error());
    json rows = json::array();
    for (;;) {
        const auto row = statement->step();
        // An error on a later row discards the rows already read, so a partial list is not
        // returned. No rows at all give an empty array, not null.
        if (!row) return tl::unexpected(row.error());
        if (!*row) return rows;
        auto element = to_json(*statement);
        if (!element) return tl::unexpected(element.error());
        rows.push_back(std::move(*element));
    }
}

Result<json> page_count_trend(Connection& db, const QueryPlan& plan) {
    // Prepared without binding, because the trend SQL has no parameters.
    return collect_rows(db.prepare(plan.sql), [](Statement& statement) -> Result<json> {
        const auto session = statement.read_text(0);
        if (!session) return tl::unexpected(session.error());
        const auto count = statement.read_i64(1);
        if (!count) return tl::unexpected(count.error());
        return json{{"crawl_session_id", *session}, {"page_count", *count}};
    });
}

Result<json> pages_list(Connection& db, const QueryPlan& plan, std::string_view session_id) {
    return collect_rows(prepare_bound(db, plan, session_id), [](Statement& statement) -> Result<json> {
        const auto url = statement.read_text(0);
        if (!url) return tl::unexpected(url.error());
        return json{{"url", *url}};
    });
}

Result<json> slowest_pages(Connection& db, const QueryPlan& plan, std::string_view session_id) {
    // The row function reads columns by position, so it depends on the SELECT order in
    // choose_plan: URL first, then TTFB.
    return collect_rows(prepare_bound(db, plan, session_id), [](Statement& statement) -> Result<json> {
        const auto url = statement.read_text(0);
        if (!url) return tl::unexpected(url.error());
        const auto ttfb = statement.read_i64(1);
        if (!ttfb) return tl::unexpected(ttfb.error());
        return json{{"url", *url}, {"ttfb_millis", *ttfb}};
    });
}

// Every failure of the average, preparing included, is a null value.
json average_score(Connection& db, const QueryPlan& plan, std::string_view session_id) {
    auto statement = prepare_bound(db, plan, session_id);
    if (!statement) return nullptr;
    const auto row = statement->step();
    if (!row || !*row) return nullptr;
    const auto average = statement->read_f64(0);
    // JSON has no form for NaN or infinity, so these become null as well.
    if (!average || !std::isfinite(*average)) return nullptr;
    return *average;
}

// Runs the plans whose SQL selects one COUNT. Such a query returns a row even when nothing
// matches, so zero is a normal answer and a missing row is an error.
Result<json> count_of(Connection& db, const QueryPlan& plan, std::string_view session_id) {
    auto statement = prepare_bound(db, plan, session_id);
    if (!statement) return tl::unexpected(statement.error());
    const auto row = statement->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return tl::unexpected(sitelens::Error("Query returned no rows"));
    const auto count = statement->read_i64(0);
    if (!count) return tl::unexpected(count.error());
    return json(*count);
}

// `retrieval` is filled by the two topic plans and empty for the others; explain_object uses that
// to decide which fallback flag to report.
struct Outcome {
    json value;
    std::optional<TopicRetrievalDiagnostics> retrieval;
};

// A metric name not listed here goes to count_of, which expects a session parameter and one
// integer column. A new plan of another shape needs its own line before that.
Result<Outcome> execute(Connection& db, const QueryPlan& plan, std::string_view session_id, const TopicModel& model) {
    const std::string& m = plan.metric;
    const auto plain = [](Result<json> value) -> Result<Outcome> {
        if (!value) return tl::unexpected(value.error());
        return Outcome{std::move(*value), std::nullopt};
    };
    // Generic over the scan's result type: it expects a Result holding a pair, the value first and
    // the retrieval diagnostics second.
    const auto topical = [](auto scanned) -> Result<Outcome> {
        if (!scanned) return tl::unexpected(scanned.error());
        return Outcome{std::move(scanned->first), std::move(scanned->second)};
    };
    if (m == "crawl_count_for_domain") return plain(crawl_count(db, plan));
    if (m == "last_crawled_website") return plain(last_crawled(db, plan));
    if (m == "page_count_trend") return plain(page_count_trend(db, plan));
    if (m == "crawled_pages_list") return plain(pages_list(db, plan, session_id));
    if (m == "top_n_slowest_ttfb_pages") return plain(slowest_pages(db, plan, session_id));
    if (m == "avg_web_vitals_score") return Outcome{average_score(db, plan, session_id), std::nullopt};
    if (m == "topic_pages") return topical(scan_topic_pages(db, session_id, plan.fields, model));
    if (m == "compare_topic_page_counts") return topical(scan_compare_topics(db, session_id, plan.fields, model));
    return plain(count_of(db, plan, session_id));
}

// ---- Answer ----------------------------------------------------------------------------------

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
// An unset value becomes null instead of dropping its key, so the answer has the same members for
// every metric.
json optional_int(const std::optional<std::int64_t>& n) { return n ? json(*n) : json(nullptr); }
json optional_pair(const std::optional<std::pair<std::string, std::string>>& pair) {
    return pair ? json::array({pair->first, pair->second}) : json(nullptr);
}

json extracted_slots(const PlanFields& f) {
    return {{"page_filter", optional_text(f.page_filter)},   {"crawl_domain", optional_text(f.crawl_domain)},
            {"topic_include", optional_text(f.topic_include)}, {"topic_exclude", optional_text(f.topic_exclude)},
            {"min_ttfb_ms", optional_int(f.min_ttfb_ms)},      {"top_n", optional_int(f.top_n)},
            {"compare_topics", optional_pair(f.compare_topics)}};
}

// Names only the fields that are set. A comparison lists both "topic_include" and
// "compare_topics", because choose_plan fills both.
json filters_applied(const PlanFields& f) {
    json names = json::array();
    if (f.page_filter) names.push_back("page_filter");
    if (f.crawl_domain) names.push_back("crawl_domain");
    if (f.topic_include) names.push_back("topic_include");
    if (f.topic_exclude) names.push_back("topic_exclude");
    if (f.min_ttfb_ms) names.push_back("min_ttfb_ms");
    if (f.top_n) names.push_back("top_n");
    if (f.compare_topics) names.push_back("compare_topics");
    return names;
}

json explain_object(std::string_view lower, const QueryPlan& plan, const Outcome& outcome, const json& retrieval) {
    // Judged from the words alone, independently of the plan: "list pages" is reported as Unknown
    // although a plan ran for it.
    const bool metric_words = contains_any(
        lower, {"how many", "count", "average", "issues", "broken", "ttfb", "slowest", "compare", "trend"});
    bool fallback = plan.metric == "page_count";
    // Topic plans report whether their retrieval fell back, which replaces the guess made from the
    // metric name.
    if (outcome.retrieval) fallback = outcome.retrieval->fallback_used;
    return {{"detected_intent", json_name(metric_words ? UserIntent::QueryMetrics : UserIntent::Unknown)},
            {"extracted_slots", extracted_slots(plan.fields)},
            {"chosen_query_plan", {{"metric", plan.metric}, {"sql", plan.sql}}},
            {"filters_applied", filters_applied(plan.fields)},
            {"fallback_path_used", fallback},
            {"retrieval", retrieval}};
}

}  // namespace

Result<json> query_crawl_metrics(std::string_view db_path, std::string_view session_id, std::string_view question,
                                 bool explain, const TopicModel& topic_model) {
    // A context directive is answered at once, before the question is parsed or a database is
    // opened.
    if (auto reply = apply_context_directive(session_id, question)) return std::move(*reply);

    // topics_of and the keyword tests need the lower-cased text; the extractors given `question`
    // work on the original wording.
    const std::string lower = sitelens::unicode::to_lower(question);
    Extracted x;
    x.page_filter = page_filter_of(question, lower);
    x.crawl_domain = crawl_domain_of(question);
    x.topics = topics_of(lower);
    x.min_ttfb_ms = min_ttfb_of(question, lower);
    x.top_n = top_n_of(question);
    x.compare_topics = compare_pair_of(question);
    QueryPlan plan = choose_plan(lower, x);
    // Comes before execution, so the query, the answer and the stored plan all work from the same
    // plan.
    const FollowUpMerge merge = merge_follow_up(session_id, question, plan);

    // Read-only: a question never creates a database file or writes to one.
    auto db = Connection::open_read_only(std::string(db_path));
    if (!db) return tl::unexpected(db.error());
    // A crawl writing the same file holds its lock only briefly.
    if (auto timeout = db->set_busy_timeout(std::chrono::seconds(5)); !timeout) return tl::unexpected(timeout.error());
    auto outcome = execute(*db, plan, session_id, topic_model);
    if (!outcome) return tl::unexpected(outcome.error());

    // Converted once and shared by the answer and the explain object, so the two cannot differ.
    const json retrieval = outcome->retrieval ? to_json(*outcome->retrieval) : json(nullptr);
    json answer;
    answer["metric"] = plan.metric;
    answer["query"] = std::string(question);
    answer["sql"] = plan.sql;
    answer["page_filter"] = optional_text(plan.fields.page_filter);
    answer["filters"] = {{"crawl_domain", optional_text(plan.fields.crawl_domain)},
                         {"topic_include", optional_text(plan.fields.topic_include)},
                         {"topic_exclude", optional_text(plan.fields.topic_exclude)},
                         {"min_ttfb_ms", optional_int(plan.fields.min_ttfb_ms)},
                         {"top_n", optional_int(plan.fields.top_n)},
                         {"compare_topics", optional_pair(plan.fields.compare_topics)}};
    answer["retrieval"] = retrieval;
    // The value is moved out here, and explain_object below must therefore read nothing from the
    // outcome but its retrieval part.
    answer["value"] = std::move(outcome->value);
    if (explain) answer["explain"] = explain_object(lower, plan, *outcome, retrieval);
    answer["context"] = {{"enabled", merge.memory_enabled}, {"applied", merge.applied}};
    // Reached only after a successful run, so a failed question does not replace the plan that
    // later follow-ups build on.
    if (merge.memory_enabled) store_plan(session_id, plan, question);
    return answer;
}

Result<json> query_crawl_metrics_nl_internal_with_options(std::string_view db_path, std::string_view session_id,
                                                          std::string_view question, bool explain) {
    return query_crawl_metrics(db_path, session_id, question, explain, installed_topic_model());
}

// The "error" member marks a failure, as the answers built above have no such key. The question is
// repeated under "query", as in a normal answer.
json failure_object(std::string_view message, std::string_view question) {
    return {{"error", true}, {"message", std::string(message)}, {"query", std::string(question)}};
}

}  // namespace ffi::nl_dispatcher
