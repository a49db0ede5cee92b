// The driver's AI-readiness and field-data steps.
#include "crawl_logic/site_steps.h"

#include <chrono>
#include <exception>
#include <string>

#include "sitelens/ai_readiness/site_audit.h"
#include "sitelens/field_vitals/collect.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/facade.h"
#include "sitelens/net_guard/net_guard.h"

namespace crawl_logic {
namespace {

namespace sl = sitelens;

// Runs two optional steps on a crawl's state once its pages are in, and reports what could not be
// stored. Each public function passes its worker to guarded, which turns an exception into a log
// line and an empty result. A worker first asks the plan whether its category is enabled, then
// checks its other inputs, and finally hands the state's database and session on for writing. An
// empty list or 0 also comes back from a step that was skipped or threw, so it does not show that
// the step ran.
constexpr std::string_view STEPS_TARGET = "quillmark_lib::crawl_logic";
constexpr sl::audit_profiles::AnalyzerCategory AI_READINESS_CATEGORY = 20;
constexpr sl::audit_profiles::AnalyzerCategory FIELD_DATA_CATEGORY = 17;
// Both clients are bounded, so a stalling site cannot hold the crawl's end.
constexpr std::chrono::seconds SITE_FILE_TIMEOUT{30};

// Only a guarded client carries the configured user agent and redirect policy; without the guard,
// nothing but the timeout differs from the default options.
sl::Result<sl::http::Client> site_file_client(const crawl_config::CrawlConfig& config) {
    sl::http::ClientOptions options;
    options.timeout = SITE_FILE_TIMEOUT;
    if (config.enable_net_guard) {
        options.redirects = sl::net_guard::redirect_policy();
        options.user_agent = config.user_agent;
        // The options are moved in and replaced by what apply returns, so the fields above are
        // filled in first.
        options = sl::net_guard::apply(std::move(options), true);
    }
    return sl::http::Client::build(std::move(options));
}

// A step that throws (memory running out) ends with a log line, so the session is still finalised.
template <class Lost, class Step>
Lost guarded(std::string_view step, Step&& body) {
    // The result is built anew after a throw, so losses the body had gathered by then are not
    // reported.
    try {
        return body();
    } catch (const std::exception& thrown) {
        sl::log::showf(sl::log::Level::Warn, STEPS_TARGET, "{} ended early: {}", step, thrown.what());
    }
    return Lost{};
}

std::vector<std::string_view> audit_site(const crawl_config::CrawlConfig& config, const crawl_config::CrawlPlan& plan,
                                         const sl::crawler::crawler_state::CrawlerState& state) {
    // Tested before the client is built, so a refused start URL causes no request from this step.
    if (plan.start_url_refusal || !plan.analyzer_config.is_category_enabled(AI_READINESS_CATEGORY)) return {};
    const auto client = site_file_client(config);
    if (!client) {
        sl::log::showf(sl::log::Level::Warn, STEPS_TARGET, "AI-readiness audit skipped: guarded client unavailable: {}",
                      client.error().display());
        return {};
    }
    const auto files = sl::ai_readiness::site_audit::fetch_site_files(*client, config.url);
    if (!files) return {};
    const auto root = sl::ai_readiness::site_audit::site_root(config.url);
    auto findings = sl::ai_readiness::audit(*files);
    // Logged before the findings are written, so the count includes those that then fail to be
    // stored.
    sl::log::info_with_params("log.ai_readiness_complete", {{"count", std::to_string(findings.size())}});
    return sl::ai_readiness::site_audit::record_warnings(std::move(findings), root.value_or(""), *state.db,
                                                         *state.session_id, sl::ai_readiness::site_audit::ROW_CONFIG);
}

std::size_t collect_field_data(const crawl_config::CrawlConfig& config, const crawl_config::CrawlPlan& plan,
                               const sl::crawler::crawler_state::CrawlerState& state) {
    if (!plan.analyzer_config.is_category_enabled(FIELD_DATA_CATEGORY)) return 0;
    // The driver clears the key when the net guard is on, so a guarded crawl ends here too.
    if (!config.crux_api_key) {
        sl::log::info("log.field_vitals_no_key");
        return 0;
    }
    namespace collect = sl::field_vitals::collect;
    // Only an unset limit takes the default; a limit of 0 is passed on as 0.
    const collect::RunInputs inputs{
        .start_url = config.url,
        .form_factor = sl::field_vitals::form_factor_from_device(config.device),
        .limit = config.field_data_limit ? static_cast<std::size_t>(*config.field_data_limit) : collect::DEFAULT_LIMIT,
    };
    return collect::run(*config.crux_api_key, config.crux_endpoint.value_or(std::string(sl::field_vitals::crux::DEFAULT_ENDPOINT)),
                 inputs, *state.db, *state.session_id);
}

}  // namespace

std::vector<std::string_view> run_ai_readiness_audit(const crawl_config::CrawlConfig& config,
                                                     const crawl_config::CrawlPlan& plan,
                                                     const sl::crawler::crawler_state::CrawlerState& state) {
    return guarded<std::vector<std::string_view>>("AI-readiness audit", [&] { return audit_site(config, plan, state); });
}

std::size_t run_field_data(const crawl_config::CrawlConfig& config, const crawl_config::CrawlPlan& plan,
                           const sl::crawler::crawler_state::CrawlerState& state) {
    return guarded<std::size_t>("Field data collection", [&] { return collect_field_data(config, plan, state); });
}

}  // namespace crawl_logic
