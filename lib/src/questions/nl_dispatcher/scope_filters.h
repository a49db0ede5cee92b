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
// The escape character of every page filter's LIKE clause.
inline constexpr char LIKE_ESCAPE = '\\';
// Typed text as a LIKE pattern that matches only itself: "%", "_" and the escape character escaped.
std::string escape_like(std::string_view text);
// The text a page filter asks for: its pattern without the "%" wildcards at either end, with the
// escapes taken out ("%/a\_b%" gives "/a_b").
std::string page_filter_text(std::string_view pattern);
// "%<url>%" for a URL in the question, "%/path%" for "on|under|in /path", else none; the typed
// part escaped.
std::optional<std::string> extract_url_scope_filter(std::string_view question);
bool is_list_pages_query(std::string_view lower);
bool has_error_metric_signal(std::string_view lower);
// Whether the database has the table "crawl_metadata".
sitelens::Result<bool> sqlite_table_exists(sitelens::storage::Connection& connection);

}  // namespace ffi::nl_dispatcher
