// Building the crawl state from a crawl configuration.
#include "sitelens/crawler/crawler_state/state.h"

#include "sitelens/log/log.h"

namespace sitelens::crawler::crawler_state {

namespace {

// Initial reservations, not limits.
constexpr std::size_t URL_ROOM = 10'000;
constexpr std::size_t PAGE_ROOM = 1'000;

template <class T>
Shared<T> shared(T value = T{}) {
    return std::make_shared<SharedLocked<T>>(std::move(value));
}

std::unordered_set<std::string> url_set() {
    std::unordered_set<std::string> set;
    set.reserve(URL_ROOM);
    return set;
}

// The delay is compared and added in nanoseconds; milliseconds beyond a thousand years stay at a
// thousand years so no clock arithmetic overflows.
std::chrono::milliseconds rate_limit_of(std::uint64_t milliseconds) {
    constexpr std::uint64_t largest = 1000ull * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(milliseconds, largest)));
}

}  // namespace

CrawlerState CrawlerState::create(const crawl_config::CrawlConfig& config, audit_profiles::AnalyzerConfig analyzer_config) {
    CrawlerState state;
    if (!config.segments.empty()) {
        if (auto manager = analyzers::segmentation::SegmentationManager::create(config.segments)) {
            state.segmentation = std::make_shared<const analyzers::segmentation::SegmentationManager>(std::move(*manager));
        }
    }
    state.config = std::make_shared<const CrawlerConfig>(CrawlerConfig::from_crawl_config(config, std::move(analyzer_config)));

    state.max_pages = config.max_pages;
    state.rate_limit = rate_limit_of(config.rate_limit);
    state.visited = shared(url_set());
    state.content_hashes = shared(url_set());
    state.stack = shared<std::deque<std::string>>();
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
    state.concurrency = static_cast<std::size_t>(config.concurrent_requests);
    return state;
}

std::optional<std::string> CrawlerState::get_session_id() const { return *session_id->read(); }

}  // namespace sitelens::crawler::crawler_state
