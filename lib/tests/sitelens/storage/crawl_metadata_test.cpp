/*
 * Checks the record kept for one crawl session: how a new one is filled, how it turns into JSON
 * text and how its stored config string is parsed back. The JSON checks compare whole strings, so
 * key order, spacing and the nulls for unset fields all count. The config is written as an escaped
 * string, not as a nested object.
 */
#include "sitelens/storage/crawl_metadata.h"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::storage {
namespace {

TEST(CrawlMetadata, NewSessionHasNoEndAndNoPagesAndWritesNulls) {
    const auto metadata = CrawlMetadata::create("18c3f2a1b2-abc123", "https://example.com/", "26.11.9",
                                                R"({"max_pages":10})");
    EXPECT_EQ(metadata.id, std::nullopt);
    EXPECT_EQ(metadata.end_time, std::nullopt);
    EXPECT_EQ(metadata.total_pages, 0);
    // create takes no time argument, so only the shape can be checked: a fraction of 0, 3, 6 or 9
    // digits, then a literal +00:00 offset.
    EXPECT_TRUE(std::regex_match(metadata.start_time,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << metadata.start_time;
    EXPECT_EQ(json::dump(to_ordered_json(metadata)),
              R"({"id":null,"crawl_session_id":"18c3f2a1b2-abc123","start_url":"https://example.com/",)"
              R"("start_time":")" + metadata.start_time +
                  R"(","end_time":null,"total_pages":0,"app_version":"26.11.9","crawl_config":"{\"max_pages\":10}"})");
}

TEST(CrawlMetadata, ReadBackRecordWritesItsIdAndEndTime) {
    auto metadata = CrawlMetadata::create("s", "u", "v", "{}");
    metadata.id = 7;
    metadata.start_time = "2025-01-01T00:00:00+00:00";
    metadata.end_time = "2025-01-01T00:01:00+00:00";
    metadata.total_pages = 3;
    EXPECT_EQ(json::dump(to_ordered_json(metadata)),
              R"({"id":7,"crawl_session_id":"s","start_url":"u","start_time":"2025-01-01T00:00:00+00:00",)"
              R"("end_time":"2025-01-01T00:01:00+00:00","total_pages":3,"app_version":"v","crawl_config":"{}"})");
}

TEST(CrawlMetadata, CrawlConfigParsesOrGivesNull) {
    // Any complete JSON value is accepted, an array too. nlohmann's parser skips a leading byte
    // order mark by itself, so the last case needs get_crawl_config to refuse it.
    const std::pair<std::string, nlohmann::json> cases[] = {
        {R"({"max_pages":10,"rate_limit_ms":50})", {{"max_pages", 10}, {"rate_limit_ms", 50}}},
        {"[1,2]", nlohmann::json::array({1, 2})},
        {"not json", nullptr},
        {"", nullptr},
        {R"({"a":1} trailing)", nullptr},
        {"\xEF\xBB\xBF{}", nullptr},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CrawlMetadata::create("s", "u", "v", text).get_crawl_config(), expected) << text;
}

}  // namespace
}  // namespace sitelens::storage
