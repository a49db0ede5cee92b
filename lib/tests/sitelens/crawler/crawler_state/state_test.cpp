// The crawl state built from a configuration: durations, settings text, segmentation, the robots
// cache, and shared parts.
#include "sitelens/crawler/crawler_state/state.h"

#include <gtest/gtest.h>

namespace sitelens::crawler::crawler_state {
namespace {

using namespace std::chrono_literals;

// Builds crawl states from configurations and reads back what they hold. A test changes fields on
// a configuration made by with_url, passes it through state_of, and looks at the state's parts
// behind their read, write or lock guards. A configuration changed after that call needs a new
// state to show the change, which is why state_of is called again. The last test turns from
// building to copying: a copy and its source work on the same parts.
CrawlerState state_of(const crawl_config::CrawlConfig& config) { return CrawlerState::create(config, {}); }

TEST(CrawlerState, TakesLimitsFromTheConfiguration) {
    auto config = crawl_config::CrawlConfig::with_url("https://a.test/");
    config.rate_limit = 1500;
    config.max_pages = 25;
    config.concurrent_requests = 7;
    const CrawlerState state = state_of(config);
    // The limit is given in milliseconds: 1500 becomes 1 s after duration_cast cuts off the
    // fraction, and the remainder checked next is 500'000'000 ns, so nothing is lost to rounding.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(state.rate_limit), 1s);
    EXPECT_EQ(state.rate_limit - std::chrono::duration_cast<std::chrono::seconds>(state.rate_limit), 500'000'000ns);
    EXPECT_EQ(state.max_pages, 25u);
    EXPECT_EQ(state.concurrency, 7u);
    EXPECT_EQ(state.in_flight->load(), 0u);
    EXPECT_TRUE(state.visited->read()->empty());
    EXPECT_TRUE(state.stack->read()->empty());
    EXPECT_EQ(*state.base_domain->read(), std::nullopt);
    EXPECT_EQ(*state.db->read(), std::nullopt);
    EXPECT_EQ(state.get_session_id(), std::nullopt);
    EXPECT_EQ(*state.embedding_generator->read(), nullptr);
    EXPECT_EQ(*state.vector_storage->read(), nullptr);
    EXPECT_EQ(state.keyword_analyzer->lock()->min_n(), 1u);
    EXPECT_EQ(state.keyword_analyzer->lock()->max_n(), 3u);
}

TEST(CrawlerState, SessionSettingsText) {
    auto config = crawl_config::CrawlConfig::with_url("https://a.test/");
    // The text is compared whole, so key order counts, and a page limit that is not set appears as
    // null instead of being left out.
    EXPECT_EQ(state_of(config).session_settings_text(),
              R"({"concurrent_requests":20,"disable_external_links":false,"max_pages":null,"rate_limit_ms":50})");
    config.max_pages = 25;
    config.disable_external_links = true;
    config.rate_limit = 1500;
    config.concurrent_requests = 3;
    EXPECT_EQ(state_of(config).session_settings_text(),
              R"({"concurrent_requests":3,"disable_external_links":true,"max_pages":25,"rate_limit_ms":1500})");
}

TEST(CrawlerState, SegmentationOnlyFromRulesThatCompile) {
    auto config = crawl_config::CrawlConfig::with_url("https://a.test/");
    EXPECT_EQ(state_of(config).segmentation, nullptr);
    config.segments = {{"blog", "/blog/"}};
    const auto with_rules = state_of(config);
    ASSERT_NE(with_rules.segmentation, nullptr);
    EXPECT_EQ(with_rules.segmentation->get_segment("https://a.test/blog/x"), "blog");
    // One pattern that does not compile, here an unclosed group, drops the segmentation as a
    // whole, even though the blog rule worked on its own just before.
    config.segments.push_back({"broken", "(unclosed"});
    EXPECT_EQ(state_of(config).segmentation, nullptr);
}

TEST(CrawlerState, RobotsCacheCarriesTheCrawlIdentity) {
    auto config = crawl_config::CrawlConfig::with_url("https://a.test/");
    config.user_agent = "Bot/9";
    config.enable_net_guard = true;
    config.ignore_robots = true;  // the crawler constructors act on it, not the state
    const auto state = state_of(config);
    EXPECT_EQ(state.robots_cache->user_agent(), "Bot/9");
    EXPECT_TRUE(state.robots_cache->guard());
    EXPECT_TRUE(state.robots_cache->enabled());
    EXPECT_EQ(state.config->user_agent, "Bot/9");
}

TEST(CrawlerState, CopiesShareEveryPart) {
    const auto state = state_of(crawl_config::CrawlConfig::with_url("https://a.test/"));
    // The copy is const, yet its parts can still be written: const covers the handles in the
    // state, not what they point to.
    const CrawlerState task_copy = state;
    task_copy.stack->write()->push_back("https://a.test/x");
    task_copy.visited->write()->insert("https://a.test/x");
    ++*task_copy.in_flight;
    *task_copy.session_id->write() = "6553f100-abcdef";
    EXPECT_EQ(state.stack->read()->back(), "https://a.test/x");
    EXPECT_EQ(state.visited->read()->count("https://a.test/x"), 1u);
    EXPECT_EQ(state.in_flight->load(), 1u);
    EXPECT_EQ(state.get_session_id(), "6553f100-abcdef");
}

}  // namespace
}  // namespace sitelens::crawler::crawler_state
