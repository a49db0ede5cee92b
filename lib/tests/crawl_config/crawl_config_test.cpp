// The settings table: which environment variables it names, and what it gives the C++ side.
#include "crawl_config/crawl_config.h"

#include <set>

#include <gtest/gtest.h>

#include "quillmark_version.h"

namespace crawl_config {
namespace {

// Compares what the settings table reports with hand-written expectations. setting_variables() is
// checked as a set of names, variable_of() is checked at compile time, so a wrong mapping fails
// the build, and a configuration from with_url() is read field by field.
TEST(CrawlConfigTable, NamesTheTenProcessSettingVariables) {
    const auto names = setting_variables();
    const std::set<std::string_view> got(names.begin(), names.end());
    // A set drops duplicates, so equal sizes show that no variable is listed twice; the comparison
    // below would hide a repeat.
    EXPECT_EQ(got.size(), names.size());
    const std::set<std::string_view> expected{"DB_PATH",     "LOG_FILE",  "HTML_TEMPLATES_DIR", "ENABLE_SEMANTIC_ANALYSIS",
                                              "CONCURRENT_REQUESTS", "RATE_LIMIT", "MAX_PAGES", "DEVICE_TYPE",
                                              "USER_AGENT", "LOCALE"};
    EXPECT_EQ(got, expected);
    static_assert(std::string_view(variable_of("device")) == "DEVICE_TYPE");
    static_assert(std::string_view(variable_of("max_pages")) == "MAX_PAGES");
}

TEST(CrawlConfigTable, DefaultsForTheFieldsWithoutExports) {
    const auto config = CrawlConfig::with_url("https://a.test/");
    EXPECT_EQ(config.url, "https://a.test/");
    EXPECT_EQ(config.model_path, std::nullopt);
    EXPECT_EQ(config.crux_api_key, std::nullopt);
    EXPECT_FALSE(config.enable_net_guard);
    EXPECT_EQ(config.field_data_limit, std::nullopt);
    EXPECT_TRUE(config.segments.empty());
    // Built from QM_VERSION, so this expectation follows a version change by itself.
    EXPECT_EQ(config.user_agent, std::string("quillmark v") + QM_VERSION);
}

}  // namespace
}  // namespace crawl_config
