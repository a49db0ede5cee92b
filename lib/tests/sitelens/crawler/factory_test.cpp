// Choosing the crawler: the request crawler by default, the browser crawler for headless-browser
// mode, with their log lines and the robots switch.
#include "sitelens/crawler/factory.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sitelens/i18n/i18n.h"
#include "sitelens/log/log.h"
#include "sitelens/storage/temp_folder.h"
#include "support/log_capture.h"

namespace sitelens::crawler {
namespace {

using test_support::LogCapture;

// Creates crawlers from configurations and checks which kind comes out, what its state holds and
// what was logged on the way. Without the spa flag the request crawler is made; with it the
// browser crawler is, and request_crawler() gives null. The browser test sends the log to a file
// before creating the crawler and detaches it afterwards, then reads the text back through
// read_file.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CrawlerFactory, RequestCrawlerUnlessSpa) {
    auto config = crawl_config::CrawlConfig::with_url("https://a.test/");
    const Crawler crawler = Crawler::create(config, {});
    EXPECT_FALSE(crawler.is_browser());
    ASSERT_NE(crawler.request_crawler(), nullptr);
    EXPECT_TRUE(crawler.request_crawler()->client());
    // Comparing addresses shows that the crawler hands out the request crawler's own state, not a
    // copy of it.
    EXPECT_EQ(&crawler.state(), &crawler.request_crawler()->state());
    EXPECT_TRUE(crawler.state().robots_cache->enabled());
}

TEST(CrawlerFactory, BrowserCrawlerHonoursIgnoreRobotsAndLogsItsChoice) {
    storage::testing::TempFolder folder;
    const std::string log_path = folder.file("crawl.log");
    // Has to come before the crawler is created, as the lines looked for below are written during
    // creation.
    ASSERT_TRUE(log::set_log_file(log_path));

    auto config = crawl_config::CrawlConfig::with_url("https://a.test/");
    config.spa = true;
    config.ignore_robots = true;
    config.use_gemini = true;
    config.user_agent = "Bot/1";
    LogCapture captured;
    const Crawler crawler = Crawler::create(config, {});
    ASSERT_TRUE(log::set_log_file(std::nullopt));

    EXPECT_TRUE(crawler.is_browser());
    EXPECT_EQ(crawler.request_crawler(), nullptr);
    // A state built alone from such a configuration keeps its robots cache enabled; it is creating
    // the crawler that switches it off.
    EXPECT_FALSE(crawler.state().robots_cache->enabled());
    EXPECT_TRUE(crawler.state().config->spa);
    EXPECT_EQ(captured.count(i18n::t("log.robots_ignored")), 1u);

    const std::string text = read_file(log_path);
    // Setting use_gemini turns on that one analyzer flag, while the other three show their default
    // of false.
    EXPECT_NE(text.find("quillmark_lib::sitelens::crawler::factory: Creating crawler with is_spa=true, "
                        "disable_external_links=false, use_anthropic_analyzer=false, use_deepseek_analyzer=false, "
                        "use_openai_analyzer=false, use_gemini_analyzer=true, user_agent=Bot/1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("quillmark_lib::sitelens::crawler::factory: Using BrowserCrawler\n"), std::string::npos);
}

}  // namespace
}  // namespace sitelens::crawler
