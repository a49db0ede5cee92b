// The crawl driver.
#include "crawl_logic/crawl_logic.h"

#include "crawl_logic/site_steps.h"

#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "api_keys/api_keys.h"
#include "sitelens/audit_profiles/audit_profile.h"
#include "sitelens/crawl_utils/crawl_utils.h"
#include "sitelens/crawler/crawler_state/waiting_urls.h"
#include "sitelens/crawler/factory.h"
#include "sitelens/i18n/i18n.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/semantic/embedding_generator.h"
#include "sitelens/semantic/model_store.h"
#include "sitelens/semantic/vector_storage.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"

namespace crawl_logic {

namespace {

namespace sl = sitelens;
using sl::crawler::crawler_state::CrawlerState;

constexpr std::string_view TARGET = "quillmark_lib::crawl_logic";

constexpr std::string_view STATE_TARGET = "quillmark_lib::sitelens::crawler::crawler_state::state";

constexpr const char* OUT_OF_MEMORY = "out of memory: the crawl ended early and keeps the pages it stored";

// What a crawl that ran out of memory still holds and no longer needs: its waiting and visited
// URLs. Nothing here fails for want of memory.
void release_crawl_memory(const CrawlerState& state) {
    state.stack->write()->clear();
    std::unordered_set<std::string>().swap(*state.visited->write());
}

// Finds or downloads the model, loads it, and opens a page-vector store on a handle of its own on
// the crawl database; only when all three work are the crawl state's two slots filled.
sl::Result<void> initialize_semantic_storage_in(const CrawlerState& state, const std::optional<std::string>& model_path,
                                                bool net_guard, const std::string& db_path) {
    namespace store = sl::semantic::model_store;
    const auto explicit_path = model_path ? std::optional<store::path>(*model_path) : std::nullopt;
    const auto weights = store::ensure_weights_in(explicit_path, store::DownloadOptions{net_guard});
    if (!weights) return tl::unexpected(weights.error().to_error());
    auto generator = sl::semantic::EmbeddingGenerator::load(*weights);
    if (!generator) return tl::unexpected(generator.error());
    auto db = sl::storage::CrawlDatabase::create(db_path);
    if (!db) return tl::unexpected(db.error());
    auto vectors = sl::semantic::VectorStorageService::from_db(std::move(*db));
    if (!vectors) return tl::unexpected(vectors.error());
    *state.embedding_generator->write() = std::make_shared<sl::semantic::EmbeddingGenerator>(std::move(*generator));
    *state.vector_storage->write() = std::move(*vectors);
    sl::log::logf(sl::log::Level::Info, STATE_TARGET, "Semantic storage initialized at: {}", db_path);
    return {};
}

// Why a crawl stored no page. The host shows the first error of a crawl as its reason, so a start
// URL that robots.txt keeps out (its blocked row is no page) is named here; its rules are cached
// by then, so asking fetches nothing.
std::string no_page_reason(const CrawlerState& state, const std::string& start_url, bool sitemap) {
    // Only the stack refuses a URL for its length: a sitemap start URL is read whatever its length.
    if (!sitemap && sl::crawler::crawler_state::too_long_to_crawl(start_url)) {
        return fmt::format("the start URL is longer than {} bytes, more than servers accept",
                           sl::crawler::crawler_state::MAX_URL_BYTES);
    }
    const auto& robots = *state.robots_cache;
    if (!sitemap && robots.enabled() && robots.cached_rules(start_url) && !robots.is_allowed(start_url)) {
        return "the start URL is disallowed by robots.txt";
    }
    return "no page was stored";
}

// The crawl's pages that the store could not keep whole (their row or their analysis), once every
// write handed to it has ended.
std::size_t pages_not_stored(const CrawlerState& state) {
    const auto database = state.db->read();
    if (!*database) return 0;
    (*database)->flush();
    return (*database)->pages_not_stored();
}

// What a crawl wrote besides its session's start and could not store, by what the user would miss.
struct NotStored {
    std::size_t pages = 0;
    std::vector<std::string_view> site_files;  // audited files whose findings were lost
    std::size_t field_records = 0;
    bool session_end = false;

    bool any() const { return pages > 0 || !site_files.empty() || field_records > 0 || session_end; }
};

template <class Items>
std::string joined(const Items& items, std::string_view separator) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

// One clause per kind of loss, pages first in the words they always had.
std::string not_stored_reason(const NotStored& lost) {
    std::vector<std::string> clauses;
    if (lost.pages > 0) {
        clauses.push_back(fmt::format("{} {} could not be stored", lost.pages, lost.pages == 1 ? "page" : "pages"));
    }
    if (!lost.site_files.empty()) {
        clauses.push_back(sl::i18n::tf("log.not_stored_site_audit", {{"files", joined(lost.site_files, ", ")}}));
    }
    if (lost.field_records > 0) {
        clauses.push_back(sl::i18n::tf("log.not_stored_field_data", {{"count", std::to_string(lost.field_records)}}));
    }
    if (lost.session_end) clauses.push_back(sl::i18n::t("log.not_stored_session_end"));
    return joined(clauses, "; ");
}

// Writes into a file that was deleted or moved while open succeed, so only SQLite's look at the
// path tells that the data is not where the crawl would say it is.
bool database_gone(const CrawlerState& state) {
    const auto database = state.db->read();
    return *database && (*database)->file_has_moved();
}

}  // namespace

bool is_sitemap_crawl(std::string_view start_url, bool set_to_sitemap) {
    return set_to_sitemap || sl::ascii::ends_with_ignoring_case(start_url, ".xml");
}

// Only http and https are fetched, and a URL without a host gives the crawl no site.
bool accepts_start_url(std::string_view start_url, bool set_to_sitemap) {
    const auto parsed = sl::url::parse(start_url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return false;
    if (!sl::crawler::crawler_state::utils::extract_domain(*parsed)) return false;
    return is_sitemap_crawl(start_url, set_to_sitemap) || !sl::crawler::crawler_state::too_long_to_crawl(start_url);
}

sl::Result<void> initialize_crawl_database(const CrawlerState& state, const std::string& start_url,
                                           const std::string& db_path, const std::optional<std::string>& job_id) {
    if (auto opened = state.initialize_database(start_url, db_path); !opened) {
        if (job_id) {
            return sl::fail("crawl database could not be initialized at " + db_path + ": " + opened.error().display());
        }
        // The crawl still runs, but stores nothing: an error, not a warning.
        sl::log::error_with_params("log.database_init_failed", {{"error", opened.error().display()}});
        return {};
    }
    if (!job_id) return {};
    const auto database = state.db->read();
    const auto session = state.session_id->read();
    if (*database && *session) {
        if (auto bound = (*database)->set_job_session(*job_id, **session); !bound) {
            sl::log::showf(sl::log::Level::Warn, TARGET, "could not record session {} on job {}: {}", **session, *job_id,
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
        if (auto ready = initialize_semantic_storage_in(crawler.state(), clone.model_path, clone.enable_net_guard, db_path)) {
            sl::log::info_with_params("log.vector_store_using_dir", {{"path", db_path}});
        } else {
            sl::log::warn_with_params("log.database_init_failed",
                                      {{"error", "Semantic storage init failed: " + ready.error().display()}});
        }
    }

    sl::Result<void> crawled;
    const bool sitemap = is_sitemap_crawl(clone.url, clone.is_sitemap);
    bool out_of_memory = false;
    try {
        if (sitemap) {
            if (!clone.is_sitemap) sl::log::info("log.auto_detected_sitemap");
            crawled = crawler.crawl_sitemap(runtime, clone.url);
        } else {
            crawled = crawler.crawl(runtime, clone.url);
        }
    } catch (const std::bad_alloc&) {
        // The crawl ends here, and the session keeps what was stored: the URLs it held waiting
        // are given back first, so finalising has room.
        out_of_memory = true;
        release_crawl_memory(crawler.state());
        crawled = sl::fail(OUT_OF_MEMORY);
    }

    NotStored lost;
    if (!out_of_memory) {
        lost.site_files = run_ai_readiness_audit(clone, *plan, crawler.state());
        lost.field_records = run_field_data(clone, *plan, crawler.state());
    }

    // After running out of memory the total is read from the store: the tasks left running stored
    // their pages after the crawl stopped counting. So it is when the store lost pages: the loop
    // counted them as crawled.
    lost.pages = pages_not_stored(crawler.state());
    if (auto finalized = crawler.state().finalize_database(out_of_memory || lost.pages > 0); !finalized) {
        sl::log::warn_with_params("log.database_finalize_failed", {{"error", finalized.error().display()}});
        lost.session_end = true;
    }

    const auto session_id = crawler.state().get_session_id();
    if (!crawled) {
        sl::log::error_with_params("log.crawl_error", {{"error", crawled.error().display()}});
        return tl::unexpected(crawled.error());
    }
    // A session that holds no page is a failed crawl (its start URL failed or the limit was 0):
    // the host must not read it as done.
    if (session_id && crawler.state().pages->read()->empty()) {
        sl::log::error_with_params("log.crawl_error",
                                   {{"error", no_page_reason(crawler.state(), clone.url, sitemap)}});
        return session_id;
    }
    // Without a database nothing was stored, so the crawl is no success and the path is not named
    // as where the data went.
    if (!session_id) {
        sl::log::error_with_params("log.crawl_error",
                                   {{"error", "nothing was stored: the crawl database could not be opened at " + db_path}});
        return session_id;
    }
    if (database_gone(crawler.state())) {
        sl::log::error_with_params("log.crawl_error", {{"error", sl::i18n::tf("log.crawl_database_gone", {{"path", db_path}})}});
        return session_id;
    }
    // Anything the store could not keep (a full disk, a failing write) makes the crawl no success.
    if (lost.any()) {
        sl::log::error_with_params("log.crawl_error", {{"error", not_stored_reason(lost)}});
        return session_id;
    }
    sl::log::info_with_params("log.crawl_completed_with_id", {{"crawl_id", *session_id}});
    sl::log::info_with_params("log.database_location", {{"path", db_path}});
    return session_id;
}

}  // namespace crawl_logic
