// The typed fetch record written as the fetch record's JSON text: key order, which keys are
// written, escaping, and that the crawl utilities read the text back to the same values.
#include "sitelens/crawler/fetch_record.h"

#include <gtest/gtest.h>

#include "sitelens/crawl_utils/crawl_utils.h"

namespace sitelens::crawler {
namespace {

using crawler_state::utils::extract_performance_metrics;
using crawler_state::utils::extract_raw_content;

// Writes fetch records as JSON text and checks the result twice: against exact expected texts, and
// by reading it back through the crawl utilities. record_of fills a record from the values a case
// varies and sets both times to fixed numbers, so 12 and 34 turn up in the expected texts. The
// optional values decide which keys appear.
FetchRecord record_of(std::string content, std::optional<int> status, std::optional<std::string> location,
                      std::optional<std::string> raw) {
    FetchRecord record;
    record.content = std::move(content);
    record.status_code = status;
    record.location = std::move(location);
    record.raw_content = std::move(raw);
    record.ttfb_millis = 12;
    record.total_load_time_millis = 34;
    return record;
}

TEST(FetchRecordText, KeysInByteOrderAndOnlyThoseSet) {
    struct Case {
        FetchRecord record;
        std::string text;
    };
    const std::vector<Case> cases = {
        {record_of("<p>hi</p>", 200, std::nullopt, std::nullopt),
         R"({"__content":"<p>hi</p>","__status_code":200,"__total_load_time_millis":34,"__ttfb_millis":12})"},
        {record_of("", 301, "/new", std::nullopt),
         R"({"__content":"","__location":"/new","__status_code":301,"__total_load_time_millis":34,"__ttfb_millis":12})"},
        {record_of("<b>rendered</b>", std::nullopt, std::nullopt, "<b>raw</b>"),
         R"({"__content":"<b>rendered</b>","__raw_content":"<b>raw</b>","__total_load_time_millis":34,"__ttfb_millis":12})"},
        {record_of("q\"\\\n\x01 \xFF", 404, std::nullopt, std::nullopt),
         "{\"__content\":\"q\\\"\\\\\\n\\u0001 \xEF\xBF\xBD\",\"__status_code\":404,\"__total_load_time_millis\":34,"
         "\"__ttfb_millis\":12}"},
    };
    for (const auto& c : cases) EXPECT_EQ(record_text(c.record), c.text);
}

TEST(FetchRecordText, ReadsBackThroughTheCrawlUtilities) {
    // C3 A9 is a valid two-byte UTF-8 character, so it must come back unchanged, unlike the lone
    // FF above.
    const auto text = record_text(record_of("<html>\xC3\xA9</html>", 302, "/elsewhere", "<raw/>"));
    const auto metrics = extract_performance_metrics(text);
    EXPECT_EQ(metrics.content, "<html>\xC3\xA9</html>");
    EXPECT_EQ(metrics.status_code, 302);
    EXPECT_EQ(metrics.location, "/elsewhere");
    EXPECT_EQ(metrics.ttfb_ms, 12u);
    EXPECT_EQ(metrics.total_load_time_ms, 34u);
    EXPECT_EQ(extract_raw_content(text), "<raw/>");
}

}  // namespace
}  // namespace sitelens::crawler
