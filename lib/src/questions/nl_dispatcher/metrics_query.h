// Answers one English question about the crawls stored in a crawl database ("how many pages did we
// crawl", "top 5 slowest ttfb pages", "list of pages that are not about pricing") as a JSON value.
// Rule-based: a few values are pulled out of the question, one of twelve fixed query plans is
// chosen, the session's context memory may merge a follow-up into the previous plan, and the plan
// runs against the database. No text of the question ever becomes SQL: numbers are parsed and
// written as integers, the page filter is a bound parameter. The database is opened read-only, so
// a question never creates a file or writes to one.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "nl_dispatcher/topic_matching.h"
#include "sitelens/types/error.h"

namespace ffi::nl_dispatcher {

// The answer object (members in ascending key order), or the database's error.
sitelens::Result<nlohmann::json> query_crawl_metrics_nl_internal_with_options(std::string_view db_path,
                                                                              std::string_view session_id,
                                                                              std::string_view question, bool explain);

// The same with the topic model given (tests hand in their own).
sitelens::Result<nlohmann::json> query_crawl_metrics(std::string_view db_path, std::string_view session_id,
                                                     std::string_view question, bool explain,
                                                     const TopicModel& topic_model);

// The failure object of the C exports: {"error": true, "message": ..., "query": ...}.
nlohmann::json failure_object(std::string_view message, std::string_view question);

}  // namespace ffi::nl_dispatcher
