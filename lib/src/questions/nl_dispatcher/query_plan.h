// The plan a metric question is answered by: which fixed query runs and with which values taken
// from the question, and the form a session keeps of its last plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ffi::nl_dispatcher {

// The values a plan carries; each plan fills only its own.
struct PlanFields {
    std::optional<std::string> page_filter;  // SQL LIKE pattern, always bound as a parameter
    std::optional<std::string> crawl_domain;
    std::optional<std::string> topic_include;
    std::optional<std::string> topic_exclude;
    std::optional<std::int64_t> min_ttfb_ms;
    std::optional<std::int64_t> top_n;
    std::optional<std::pair<std::string, std::string>> compare_topics;
};

struct QueryPlan {
    std::string metric;  // one of the twelve plan names
    std::string sql;     // the statement as reported in the answer
    PlanFields fields;
};

// A session's last answered plan: the plan without its SQL text, with the question.
struct StoredQueryPlan {
    std::string metric;
    std::string question;
    PlanFields fields;
};

}  // namespace ffi::nl_dispatcher
