// Small text helpers of the metric questions: the canonical form of a domain and the comparison of
// two domains, the SQL LIKE pattern that restricts a question to part of a site (always bound as a
// statement parameter, never pasted into SQL text), two wording tests that select plans, and the
// check that the crawl-history table exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sitelens/types/error.h"

namespace sitelens::storage {
class Connection;
}

namespace ffi::nl_dispatcher {

// Lower-case host without scheme, leading "www.", path, query or fragment; none when it holds no dot.
std::optional<std::string> normalize_domain(std::string_view text);
// Equal, or `stored` is a sub-domain of `asked`.
bool domains_match(std::string_view asked, std::string_view stored);
// "%<url>%" for a URL in the question, "%/path%" for "on|under|in /path", else none.
std::optional<std::string> extract_url_scope_filter(std::string_view question);
bool is_list_pages_query(std::string_view lower);
bool has_error_metric_signal(std::string_view lower);
// Whether the database has the table "crawl_metadata".
sitelens::Result<bool> sqlite_table_exists(sitelens::storage::Connection& connection);

}  // namespace ffi::nl_dispatcher
