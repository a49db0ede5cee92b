// The site-wide AI-readiness audit: fetching robots.txt and llms.txt from the site root, judging
// both, and storing the findings as one synthetic row per audited file. The crawl driver runs it
// once, after the crawl.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/findings/warning_output.h"
#include "sitelens/http/client.h"
#include "sitelens/runtime/locked.h"
#include "sitelens/storage/crawl_database.h"

namespace sitelens::ai_readiness {

// Absent means not fetched: a transport error, a status outside 200-299 or an unreadable body.
struct SiteFiles {
    std::optional<std::string> robots_txt;
    std::optional<std::string> llms_txt;
};

// The robots findings over `robots_txt` (the empty text when absent), then the llms.txt findings.
std::vector<page::output::WarningOutput> audit(const SiteFiles& files);

}  // namespace sitelens::ai_readiness

namespace sitelens::ai_readiness::site_audit {

inline constexpr std::size_t BODY_CAP = 524'288;
inline constexpr std::string_view ROBOTS_PATH = "/robots.txt";
inline constexpr std::string_view LLMS_PATH = "/llms.txt";
// The crawl_config text of every synthetic audit row.
inline constexpr std::string_view ROW_CONFIG = R"({"ai_readiness":true})";

// The start URL with path, query and fragment dropped ("scheme://[credentials@]host[:port]/");
// none unless it is an http or https URL.
std::optional<std::string> site_root(std::string_view start_url);

// None when the start URL has no site root; otherwise both files, one after the other.
std::optional<SiteFiles> fetch_site_files(const http::Client& client, std::string_view start_url);

// `path` resolved against `base`, fetched with GET. Text of a 2xx answer (invalid UTF-8 read as
// U+FFFD), cut to at most BODY_CAP bytes at a character boundary; else none.
std::optional<std::string> fetch_optional(const http::Client& client, std::string_view base, std::string_view path);

using DatabaseSlot = crawler::crawler_state::SharedLocked<std::optional<storage::CrawlDatabase>>;
using SessionSlot = crawler::crawler_state::SharedLocked<std::optional<std::string>>;

// Stores the findings grouped by file (llms.txt findings under /llms.txt, all others under
// /robots.txt), one row with one "warnings" output per group. Without findings, database or
// session nothing is stored; insert failures are logged and the other group is still tried.
// Returns the paths (ROBOTS_PATH, LLMS_PATH) whose row or output could not be stored.
std::vector<std::string_view> record_warnings(std::vector<page::output::WarningOutput> findings, std::string_view root,
                     const DatabaseSlot& database, const SessionSlot& session_id, std::string_view row_config);

}  // namespace sitelens::ai_readiness::site_audit
