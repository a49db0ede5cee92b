// The crawl driver.
#include "crawl_logic/crawl_logic.h"

#include "crawl_logic/site_steps.h"

#include "api_keys/api_keys.h"
#include "sitelens/audit_profiles/audit_profile.h"
#include "sitelens/crawler/factory.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/utils/ascii.h"

namespace crawl_logic {

namespace {

namespace sl = sitelens;
using sl::crawler::crawler_state::CrawlerState;

constexpr std::string_view TARGET = "quillmark_lib::crawl_logic";

// Embeddings need the sentence-embedding model, which this build does not include yet; saying so
// keeps a semantic crawl from looking as if its vectors were stored.
sl::Result<void> initialize_semantic_storage_in(const CrawlerState&, const std::optional<std::string>&, bool,
                                                const std::string&) {
    return sl::fail("the sentence-embedding model is not available in this build");
}

}  // namespace

sl::Result<void> initialize_crawl_database(const CrawlerState& state, const std::string& start_url,
                                           const std::string& db_path, const std::optional<std::string>& job_id) {
    if (auto opened = state.initialize_database(start_url, db_path); !opened) {
        if (job_id) {
            return sl::fail("crawl database could not be initialized at " + db_path + ": " + opened.error().display());
        }
        sl::log::warn_with_params("log.database_init_failed", {{"error", opened.error().display()}});
        return {};
    }
    if (!job_id) return {};
    const auto database = state.db->read();
    const auto session = state.session_id->read();
    if (*database && *session) {
        if (auto bound = (*database)->set_job_session(*job_id, **session); !bound) {
            sl::log::logf(sl::log::Level::Warn, TARGET, "could not record session {} on job {}: {}", **session, *job_id,
                          bound.error().display());
        }
    }
    return {};
}

sl::Result<std::optional<std::string>> crawl_with_session_for_job(const crawl_config::CrawlConfig& config,
                                                                  const std::optional<std::string>& job_id,
                                                                  sl::runtime::Runtime& runtime) {
    return crawl_with_session_for_job(config, std::make_shared<const crawl_config::CrawlPlan>(crawl_config::CrawlPlan::from(config)),
                                      job_id, runtime);
}

sl::Result<std::optional<std::string>> crawl_with_session_for_job(const crawl_config::CrawlConfig& config,
                                                                  std::shared_ptr<const crawl_config::CrawlPlan> plan,
                                                                  const std::optional<std::string>& job_id,
                                                                  sl::runtime::Runtime& runtime) {
    // The profile, the guard's view of the start URL and the page limit are reported here, once.
    crawl_config::log_crawl_plan(*plan);

    crawl_config::CrawlConfig clone = config;
    clone.crux_api_key = config.enable_net_guard ? std::nullopt : api_keys::resolve(clone.crux_api_key, "CRUX_API_KEY");
    const std::string db_path = clone.db_path.value_or("crawl.db");

    sl::log::info_with_params("log.about_to_create_crawler", {{"type", "database_storage"}});
    const auto crawler = sl::crawler::Crawler::from_plan(clone, plan);
    sl::log::info("log.crawler_created");
    sl::log::info_with_params("log.starting_crawl", {{"url", clone.url}});

    if (auto opened = initialize_crawl_database(crawler.state(), clone.url, db_path, job_id); !opened) {
        return tl::unexpected(opened.error());
    }

    if (clone.enable_semantic_analysis) {
        if (auto ready = initialize_semantic_storage_in(crawler.state(), clone.model_path, true, db_path)) {
            sl::log::info_with_params("log.vector_store_using_dir", {{"path", db_path}});
        } else {
            sl::log::warn_with_params("log.database_init_failed",
                                      {{"error", "Semantic storage init failed: " + ready.error().display()}});
        }
    }

    sl::Result<void> crawled;
    if (clone.is_sitemap || sl::ascii::ends_with_ignoring_case(clone.url, ".xml")) {
        if (!clone.is_sitemap) sl::log::info("log.auto_detected_sitemap");
        crawled = crawler.crawl_sitemap(runtime, clone.url);
    } else {
        crawled = crawler.crawl(runtime, clone.url);
    }

    run_ai_readiness_audit(clone, *plan, crawler.state());
    run_field_data(clone, *plan, crawler.state());

    if (auto finalized = crawler.state().finalize_database(); !finalized) {
        sl::log::warn_with_params("log.database_finalize_failed", {{"error", finalized.error().display()}});
    }

    const auto session_id = crawler.state().get_session_id();
    if (!crawled) {
        sl::log::error_with_params("log.crawl_error", {{"error", crawled.error().display()}});
        return tl::unexpected(crawled.error());
    }
    if (session_id) {
        sl::log::info_with_params("log.crawl_completed_with_id", {{"crawl_id", *session_id}});
        sl::log::info_with_params("log.database_location", {{"path", db_path}});
    } else {
        // Nothing was stored, so the path is not named as where the data went.
        sl::log::info("log.crawl_completed");
    }
    return session_id;
}

}  // namespace crawl_logic
