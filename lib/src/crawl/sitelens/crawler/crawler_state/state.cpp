// Building the crawl state from a crawl configuration.
#include "sitelens/crawler/crawler_state/state.h"

#include <algorithm>

#include "sitelens/analyzers/external_link/external_link_analyzer.h"
#include "sitelens/log/log.h"

namespace sitelens::crawler::crawler_state {

namespace {

// Initial reservations, not limits.
constexpr std::size_t URL_ROOM = 10'000;
constexpr std::size_t PAGE_ROOM = 1'000;
// Analysing a page costs tens of times its text (a 1.7 MB page about 50 MB), so a few big pages
// side by side made most of a crawl's peak. Pages from BIG_PAGE_BYTES share the budget; a page at
// the 10 MiB body cap runs alone among them. Two pages of 2 MiB and more never run side by side:
// the second is parsed into the tree the first one left, instead of into fresh memory.
constexpr std::size_t ANALYSIS_BUDGET_BYTES = 4 * 1024 * 1024;
constexpr std::size_t BIG_PAGE_BYTES = 256 * 1024;

template <class T>
Shared<T> shared(T value = T{}) {
    return std::make_shared<SharedLocked<T>>(std::move(value));
}

std::unordered_set<std::string> url_set() {
    std::unordered_set<std::string> set;
    set.reserve(URL_ROOM);
    return set;
}

std::shared_ptr<analyzers::external_link::LinkCheckCache> link_check_cache(const CrawlerConfig& config,
                                                                           std::size_t concurrency) {
    namespace external_link = analyzers::external_link;
    const external_link::CheckSettings settings{config.user_agent, external_link::ExternalLinkAnalyzer::REQUEST_TIMEOUT,
                                                config.enable_net_guard};
    return std::make_shared<external_link::LinkCheckCache>(
        external_link::LinkCheckCache::Options{settings, concurrency, true, nullptr});
}

}  // namespace

CrawlerState CrawlerState::create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config) {
    return from_plan(config, std::make_shared<const crawl_config::CrawlPlan>(
                                 crawl_config::CrawlPlan::with_categories(config, std::move(analyzer_config))));
}

CrawlerState CrawlerState::from_plan(const crawl_config::CrawlConfig& config,
                                     std::shared_ptr<const crawl_config::CrawlPlan> plan) {
    CrawlerState state;
    state.plan = std::move(plan);
    if (!config.segments.empty()) {
        if (auto manager = analyzers::segmentation::SegmentationManager::create(config.segments)) {
            state.segmentation = std::make_shared<const analyzers::segmentation::SegmentationManager>(std::move(*manager));
        }
    }
    state.config = std::make_shared<const CrawlerConfig>(CrawlerConfig::from_crawl_config(config, state.plan->analyzer_config));

    state.max_pages = state.plan->max_pages;
    state.rate_limit = state.plan->rate_limit;
    state.visited = shared(url_set());
    state.content_hashes = shared(url_set());
    WaitingUrls waiting;
    waiting.reserve(URL_ROOM);
    state.stack = shared(std::move(waiting));
    state.base_domain = shared<std::optional<std::string>>();
    state.in_flight = std::make_shared<std::atomic<std::size_t>>(0);
    std::vector<std::string> pages;
    pages.reserve(PAGE_ROOM);
    state.pages = shared(std::move(pages));
    state.db = shared<std::optional<sitelens::storage::CrawlDatabase>>();
    state.session_id = shared<std::optional<std::string>>();
    state.embedding_generator = shared<std::shared_ptr<semantic::EmbeddingGenerator>>();
    state.vector_storage = shared<std::shared_ptr<semantic::VectorStorageService>>();
    state.keyword_analyzer = std::make_shared<Locked<semantic::KeywordAnalyzer>>();
    state.robots_cache = std::make_shared<robots::RobotsCache>(state.config->user_agent, state.config->enable_net_guard);
    state.analysis_budget = std::make_shared<AnalysisBudget>(ANALYSIS_BUDGET_BYTES, BIG_PAGE_BYTES);
    state.concurrency = state.plan->concurrency;
    state.link_checks = link_check_cache(*state.config, state.concurrency);
    analyzers::security::CertificateLookupOptions certificate_options;
    certificate_options.guarded = state.config->enable_net_guard;
    state.certificates = std::make_shared<analyzers::security::CertificateCache>(std::move(certificate_options));
    return state;
}

std::optional<std::string> CrawlerState::get_session_id() const { return *session_id->read(); }

}  // namespace sitelens::crawler::crawler_state
