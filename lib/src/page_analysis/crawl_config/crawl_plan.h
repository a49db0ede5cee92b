// The values a crawl derives from its configuration, computed once when the crawl starts and read
// from here by the runtime set-up, the crawler and storage: how many page tasks run at once, the
// runtime's pools, the connection pool, the page limit and pacing, the analyzer categories, and
// the settings texts stored with the session and with every page. Nothing else clamps them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crawl_config/crawl_config.h"
#include "sitelens/audit_profiles/audit_profile.h"

namespace crawl_config {

// The target of the crawl engine's file-log diagnostics (loop, page task, and the crawl plan's
// concurrency warning alike).
inline constexpr std::string_view PIPELINE_LOG_TARGET =
    "quillmark_lib::sitelens::crawler::crawler_state::url_processing";

// Beyond this many, page tasks wait for a slot instead of each getting a thread.
inline constexpr std::size_t MAX_CONCURRENCY = 512;

struct CrawlPlan {
    // Page tasks running at once: the configured count, at least 1 (a loop without a slot would
    // never end) and at most MAX_CONCURRENCY.
    std::size_t concurrency = 1;
    // Threads of the runtime's page-task pool: one per task slot; a headless-browser fetch holds
    // its thread and a whole browser for seconds, so browser crawls get no more than the cores.
    std::size_t page_workers = 1;
    // Threads analysing pages: no more than the cores, unless language-model reviews make the
    // analysis wait on the network.
    std::size_t blocking_threads = 1;
    // Idle connections the crawl's clients keep per host: twice the concurrency.
    std::size_t connection_pool = 2;
    std::optional<std::size_t> max_pages;
    // Capped at a thousand years, so no clock arithmetic on it overflows.
    std::chrono::milliseconds rate_limit{0};
    sitelens::audit_profiles::AnalyzerConfig analyzer_config;
    // The compact JSON stored with the session (keys sorted) and with each page row.
    std::string session_settings_text;
    std::string page_settings_text;

    // What the plan's log reports about the configuration it came from.
    std::uint64_t configured_concurrency = 0;
    // The configured profile text, when it names no profile (Full is used).
    std::optional<std::string> invalid_audit_profile;
    // The start URL and the network guard's refusal of it, when the guard is on and refuses it.
    std::optional<std::pair<std::string, std::string>> start_url_refusal;

    // `cores` is the machine's available parallelism.
    static CrawlPlan from(const CrawlConfig& config, std::size_t cores);
    static CrawlPlan from(const CrawlConfig& config);
    // With categories chosen by the caller instead of parsed from the profile text.
    static CrawlPlan with_categories(const CrawlConfig& config,
                                     sitelens::audit_profiles::AnalyzerConfig analyzer_config);
};

// Logs the plan once, at the start of the crawl: an audit profile that names nothing, the network
// guard's refusal of the start URL, the page limit, a concurrency of 0 raised to 1, and one
// diagnostic line with the derived values.
void log_crawl_plan(const CrawlPlan& plan);

}  // namespace crawl_config
