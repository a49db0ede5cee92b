// The crawl driver: one crawl configuration in, one finished crawl session out. It picks the audit
// profile, fixes the page limit, builds the crawler, opens the session, runs the sitemap or stack
// crawl, finalises the session and logs the outcome.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "sitelens/crawler/crawler_state/state.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/types/error.h"

namespace crawl_logic {

// The new session's id, or none when the crawl ran without a database. Fails only when the crawl
// itself failed (the session is finalised first; memory that ran out is such a failure, and the
// pages stored before it are kept) or, with a job id, when the database could not be set up.
// `config` is never changed.
sitelens::Result<std::optional<std::string>> crawl_with_session_for_job(const crawl_config::CrawlConfig& config,
                                                                        const std::optional<std::string>& job_id,
                                                                        sitelens::runtime::Runtime& runtime);
// The same on a plan the caller derived (the crawl export derives it before building the runtime).
sitelens::Result<std::optional<std::string>> crawl_with_session_for_job(const crawl_config::CrawlConfig& config,
                                                                        std::shared_ptr<const crawl_config::CrawlPlan> plan,
                                                                        const std::optional<std::string>& job_id,
                                                                        sitelens::runtime::Runtime& runtime);

// Whether a crawl from `start_url` reads it as a sitemap: when set to, or for a URL ending in ".xml".
bool is_sitemap_crawl(std::string_view start_url, bool set_to_sitemap);

// Whether a crawl can start from `start_url`: an http or https URL with a host, and no longer than
// servers accept unless the crawl is a sitemap crawl (which reads its start URL whatever its length).
bool accepts_start_url(std::string_view start_url, bool set_to_sitemap);

// Without a job id a database that cannot be opened is logged as an error and the crawl runs
// without storage; its outcome is then logged as an error too, never as a success.
sitelens::Result<void> initialize_crawl_database(const sitelens::crawler::crawler_state::CrawlerState& state,
                                                 const std::string& start_url, const std::string& db_path,
                                                 const std::optional<std::string>& job_id);

}  // namespace crawl_logic
