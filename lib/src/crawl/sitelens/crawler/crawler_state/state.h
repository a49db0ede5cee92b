// The shared state of one crawl: the read-only settings and every mutable part the crawl driver,
// the stack loop and the page tasks share (URL stack, visited set, content digests, finished pages,
// database handle and session id, semantic services, robots cache). A CrawlerState is a bundle of
// shared handles: copies share every part, so a page task can keep what it uses past the call that
// handed it over. Each part has its own lock, held only for short sections.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "sitelens/analyzers/external_link/link_check_cache.h"
#include "sitelens/analyzers/security/certificate_cache.h"
#include "sitelens/analyzers/segmentation/segmentation_manager.h"
#include "sitelens/audit_profiles/audit_profile.h"
#include "sitelens/crawler/analysis_budget.h"
#include "sitelens/crawler/crawler_state/waiting_urls.h"
#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/runtime/locked.h"
#include "sitelens/crawler/robots_cache.h"
#include "sitelens/semantic/embedding_generator.h"
#include "sitelens/semantic/keyword_analyzer.h"
#include "sitelens/semantic/vector_storage.h"
#include "sitelens/storage/crawl_database.h"
#include "sitelens/types/error.h"

namespace sitelens::crawler::crawler_state {

template <class T>
using Shared = std::shared_ptr<SharedLocked<T>>;

struct CrawlerState {
    // The crawl's derived values; max_pages, rate_limit and concurrency below are read from it.
    std::shared_ptr<const crawl_config::CrawlPlan> plan;
    std::optional<std::size_t> max_pages;
    std::chrono::milliseconds rate_limit{0};
    Shared<std::unordered_set<std::string>> visited;
    Shared<std::unordered_set<std::string>> content_hashes;
    // URLs waiting that no task has taken yet, each once, so sitemaps and the link feedback stack
    // a URL once. A URL moves from here to `visited` when it is dispatched (the set's entry itself
    // moves, no copy), so each URL the crawl knows is held once. Lock order: stack, visited.
    Shared<WaitingUrls> stack;
    Shared<std::optional<std::string>> base_domain;
    std::shared_ptr<std::atomic<std::size_t>> in_flight;
    // URLs of the finished pages. Its length is the crawl's page count: what the page limit is
    // compared with and what the session row stores as its total. The page records themselves go
    // to the database; keeping them here would grow the crawl's memory with every page.
    Shared<std::vector<std::string>> pages;
    std::shared_ptr<const CrawlerConfig> config;
    Shared<std::optional<sitelens::storage::CrawlDatabase>> db;
    Shared<std::optional<std::string>> session_id;
    // Null when the crawl has no segment rules or they did not compile.
    std::shared_ptr<const analyzers::segmentation::SegmentationManager> segmentation;
    // Null unless the driver set up semantic storage.
    Shared<std::shared_ptr<semantic::EmbeddingGenerator>> embedding_generator;
    Shared<std::shared_ptr<semantic::VectorStorageService>> vector_storage;
    std::shared_ptr<Locked<semantic::KeywordAnalyzer>> keyword_analyzer;
    std::shared_ptr<robots::RobotsCache> robots_cache;
    // Bounds the page text parsed and analysed at once, and so the crawl's peak memory.
    std::shared_ptr<AnalysisBudget> analysis_budget;
    // The external-link checks and unresolvable names of the crawl, each learned once; its threads
    // (at most `concurrency`) also run the HEAD checks of external URLs.
    std::shared_ptr<analyzers::external_link::LinkCheckCache> link_checks;
    // The certificate of each https origin, looked up once.
    std::shared_ptr<analyzers::security::CertificateCache> certificates;
    // Page tasks running at once (at least 1).
    std::size_t concurrency = 0;

    // Segment rules that do not compile leave the crawl without segmentation, silently. The robots
    // cache starts enabled; the crawler constructors switch it off for ignore_robots.
    static CrawlerState from_plan(const crawl_config::CrawlConfig& config,
                                  std::shared_ptr<const crawl_config::CrawlPlan> plan);
    // With a plan of its own, for callers that start no crawl.
    static CrawlerState create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config);

    // Opens or creates the database, writes the session row and the segment rows, and only then
    // fills the database and session-id slots; on failure both stay as they were.
    Result<void> initialize_database(const std::string& start_url, const std::string& db_path) const;

    // Writes the end time and page count to the session row; without database or session it only
    // logs that no database was used. The count is that of `pages`, or with `count_stored` that of
    // the session's pages stored with their analysis: a crawl that ended early let its running
    // tasks store pages it never counted.
    Result<void> finalize_database(bool count_stored = false) const;

    std::optional<std::string> get_session_id() const;

    // The settings stored with the session (the plan's text): compact JSON with sorted keys
    // {"concurrent_requests","disable_external_links","max_pages","rate_limit_ms"}.
    std::string session_settings_text() const;
};

}  // namespace sitelens::crawler::crawler_state
