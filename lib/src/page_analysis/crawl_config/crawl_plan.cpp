// Deriving a crawl's plan from its configuration, and its one report in the log.
#include "crawl_config/crawl_plan.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "sitelens/i18n/keyed_log.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/net_guard/net_guard.h"
#include "sitelens/runtime/runtime.h"

namespace crawl_config {

namespace {

namespace sl = sitelens;

// Turns a crawl configuration into the fixed numbers and texts that the crawl runs with, and
// writes them to the log. The public factories differ only in where the analyzer categories come
// from; they all end in derive, which bounds the concurrency first because the thread counts and
// the connection pool are computed from it. Problems found on the way, such as an unknown audit
// profile or a refused start URL, do not stop the derivation. They are stored in the plan, and
// log_crawl_plan reports them later.
constexpr std::string_view DRIVER_TARGET = "quillmark_lib::crawl_logic";
// The raised concurrency was always reported under the crawl loop's target.
constexpr std::string_view LOOP_TARGET = PIPELINE_LOG_TARGET;
// This is 31,536,000,000,000 ms, far inside the range of a signed 64-bit count, which leaves room
// for adding it to a clock value.
constexpr std::uint64_t LARGEST_RATE_LIMIT_MS = 1000ull * 365 * 24 * 3600 * 1000;

// The texts record the concurrency as configured, not as bounded: a configured 0 is stored as 0
// although the crawl runs with 1. The rate limit passed in is the capped one. A missing page limit
// is written as null, so the key is present either way.
std::string session_settings_text(const CrawlConfig& config, std::chrono::milliseconds rate_limit) {
    nlohmann::json settings = nlohmann::json::object();
    settings["concurrent_requests"] = config.concurrent_requests;
    settings["disable_external_links"] = config.disable_external_links;
    settings["max_pages"] = config.max_pages ? nlohmann::json(*config.max_pages) : nlohmann::json(nullptr);
    settings["rate_limit_ms"] = rate_limit.count();
    return sl::json::dump(settings);
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the stored text.
std::string page_settings_text(const CrawlConfig& config) {
    nlohmann::ordered_json settings;
    settings["concurrent_requests"] = config.concurrent_requests;
    settings["disable_external_links"] = config.disable_external_links;
    return settings.dump();
}

CrawlPlan derive(const CrawlConfig& config, std::size_t cores, sl::audit_profiles::AnalyzerConfig analyzer_config) {
    CrawlPlan plan;
    plan.configured_concurrency = config.concurrent_requests;
    // The bounds are applied in 64 bits before narrowing to size_t, so a huge count cannot wrap to
    // a small one. 0 becomes 1 and 1000 becomes 512.
    plan.concurrency = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(config.concurrent_requests, 1, MAX_CONCURRENCY));
    // A core count of 0 is taken as 1, so no pool ends up without threads. With concurrency 20 on
    // 8 cores this is 8: a browser crawl gets 8 page workers and others 20, analysis gets 8
    // threads or 20 with reviews, and the connection pool is 40.
    const std::size_t per_core = std::min(plan.concurrency, std::max<std::size_t>(cores, 1));
    plan.page_workers = config.spa ? per_core : plan.concurrency;
    // Analysis is work for the cores: more pages analysed at once than cores only adds parse trees
    // in memory and allocator contention. Language-model reviews wait on the network inside the
    // analysis, so with any provider on every task slot gets an analysis thread.
    const bool reviews = config.use_anthropic || config.use_deepseek || config.use_openai || config.use_gemini;
    plan.blocking_threads = reviews ? plan.concurrency : per_core;
    plan.connection_pool = 2 * plan.concurrency;
    if (config.max_pages) plan.max_pages = static_cast<std::size_t>(*config.max_pages);
    // The cap comes before the cast because a configured value above the signed range would
    // otherwise turn into a negative duration.
    plan.rate_limit = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::min(config.rate_limit, LARGEST_RATE_LIMIT_MS)));
    plan.analyzer_config = std::move(analyzer_config);
    plan.session_settings_text = session_settings_text(config, plan.rate_limit);
    plan.page_settings_text = page_settings_text(config);
    if (config.enable_net_guard) {
        if (auto allowed = sl::net_guard::check_url_literal_str(config.url); !allowed) {
            plan.start_url_refusal = std::pair(config.url, allowed.error().display());
        }
    }
    return plan;
}

}  // namespace

CrawlPlan CrawlPlan::from(const CrawlConfig& config, std::size_t cores) {
    auto profile = sl::audit_profiles::parse_audit_profile(config.audit_profile);
    CrawlPlan plan = derive(config, cores, {profile.value_or(sl::audit_profiles::AuditProfile::Full), {}, {}});
    // The rejected text is kept beside the fallback to Full so that the log can name it.
    if (!profile) plan.invalid_audit_profile = config.audit_profile;
    return plan;
}

CrawlPlan CrawlPlan::from(const CrawlConfig& config) { return from(config, sl::runtime::available_parallelism()); }

// The configured profile text is not parsed on this path, so invalid_audit_profile stays unset and
// no warning about it is logged.
CrawlPlan CrawlPlan::with_categories(const CrawlConfig& config, sl::audit_profiles::AnalyzerConfig analyzer_config) {
    return derive(config, sl::runtime::available_parallelism(), std::move(analyzer_config));
}

void log_crawl_plan(const CrawlPlan& plan) {
    if (plan.invalid_audit_profile) {
        sl::log::warn_with_params("log.invalid_audit_profile", {{"profile", *plan.invalid_audit_profile}, {"default", "full"}});
    }
    // The guard refuses such a start URL again at every fetch; here it is only reported.
    if (plan.start_url_refusal) {
        sl::log::warn_with_params("log.page_analysis_error",
                                  {{"url", plan.start_url_refusal->first}, {"error", plan.start_url_refusal->second}});
    }
    if (plan.max_pages) {
        sl::log::info_with_params("log.effective_page_limit_user", {{"limit", std::to_string(*plan.max_pages)}});
    } else {
        sl::log::info("log.no_effective_page_limit");
    }
    // The configured count is tested because plan.concurrency has already been raised to at least
    // 1.
    if (plan.configured_concurrency == 0) {
        sl::log::logf(sl::log::Level::Warn, LOOP_TARGET, "Concurrency of 0 requested; crawling with 1");
    }
    sl::log::logf(sl::log::Level::Info, DRIVER_TARGET,
                  "Crawl plan: concurrency {}, page workers {}, blocking threads {}, connection pool {}, "
                  "rate limit {} ms, page limit {}, analyzer categories {}",
                  plan.concurrency, plan.page_workers, plan.blocking_threads, plan.connection_pool,
                  plan.rate_limit.count(), plan.max_pages ? std::to_string(*plan.max_pages) : "none",
                  plan.analyzer_config.get_enabled_categories().size());
}

}  // namespace crawl_config
