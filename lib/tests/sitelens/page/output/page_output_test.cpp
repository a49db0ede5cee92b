// The stored page record: all 45 keys in their fixed order, nulls written, two-space pretty layout.
#include "sitelens/page/output/page_output.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/page/formatters/json.h"

namespace sitelens::page::output {
namespace {

// Pins the JSON text stored for a page, so that a change in key order, null handling or layout
// shows up as a failure. Each test builds a PageOutput, turns it into text through written(), and
// then compares the whole text, searches it for fragments or parses it back. Parsing back uses
// ordered_json, because the plain json type sorts its keys and would hide a wrong order. This list
// and the golden text both spell out the keys, so a new or moved key has to be changed in both.
const std::vector<std::string> KEY_ORDER{
    "url", "base_domain", "encoding", "title", "description", "author", "hostname", "sitename", "date",
    "og_title", "og_description", "og_image", "twitter_title", "twitter_description", "twitter_image",
    "warnings", "internal_links", "external_links", "total_word_count", "content_hash", "headings",
    "additional_info", "ttfb_millis", "total_load_time_millis", "stylesheets", "scripts", "images",
    "web_vitals_metrics", "web_vitals_score", "web_vitals_recommendations", "css_analysis",
    "structured_data_analysis", "javascript_analysis", "anthropic_analysis", "deepseek_analysis",
    "openai_analysis", "gemini_analysis", "accessibility_analysis", "link_analysis", "ssl_expiration_date",
    "ssl_issuer_name", "ngrams_1", "ngrams_2", "ngrams_3", "redirected_to"};

// A failed conversion is recorded and yields an empty string, so the caller never dereferences a
// result that holds an error.
std::string written(const PageOutput& page) {
    const auto text = formatters::json::to_json(page);
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

TEST(PageOutput, SmallPageGoldenText) {
    // Fields not set below keep their defaults, so the golden text also shows how unset values are
    // written.
    PageOutput page;
    page.url = "https://example.com/a";
    page.base_domain = "https://example.com/";
    page.encoding = "utf-8";
    page.title = "Caf\xC3\xA9 \"Nord\"";
    page.hostname = "example.com";
    // The tab in the first message has to come out as a backslash and a t. The second warning has
    // neither key nor link, and both are still written, as null.
    page.warnings = {{"Page title is\ttoo short", "meta.title_too_short", "https://help.example/t", Severity::high},
                     {"Failed to check SSL certificate: refused", std::nullopt, std::nullopt, Severity::medium}};
    page.internal_links = {"https://example.com/b"};
    page.total_word_count = 42;
    page.content_hash = "a9993e364706816aba3e25717850c26c9cd0d89d";
    page.headings = content::TagTexts{{"h1", {"Welcome"}}};
    page.ttfb_millis = 120;
    page.scripts = {"https://example.com/app.js"};
    page.link_analysis = std::vector<analyzers::link::LinkInfo>{{"https://example.com/b", "Next", true, false}};
    page.ngrams_1 = semantic::NgramCounts{{"welcome", 2}};
    // An empty map is written as {} while an unset one is written as null, so a reader can tell
    // that counting found nothing from counting that did not run.
    page.ngrams_2 = semantic::NgramCounts{};
    page.ngrams_3 = semantic::NgramCounts{};

    // The comparison is exact: two spaces per level, empty arrays and objects on one line, the
    // score as 0.0 and not 0, and no newline after the last brace.
    EXPECT_EQ(written(page), R"({
  "url": "https://example.com/a",
  "base_domain": "https://example.com/",
  "encoding": "utf-8",
  "title": "Café \"Nord\"",
  "description": null,
  "author": null,
  "hostname": "example.com",
  "sitename": null,
  "date": null,
  "og_title": null,
  "og_description": null,
  "og_image": null,
  "twitter_title": null,
  "twitter_description": null,
  "twitter_image": null,
  "warnings": [
    {
      "message": "Page title is\ttoo short",
      "key": "meta.title_too_short",
      "link": "https://help.example/t",
      "severity": "high"
    },
    {
      "message": "Failed to check SSL certificate: refused",
      "key": null,
      "link": null,
      "severity": "medium"
    }
  ],
  "internal_links": [
    "https://example.com/b"
  ],
  "external_links": [],
  "total_word_count": 42,
  "content_hash": "a9993e364706816aba3e25717850c26c9cd0d89d",
  "headings": {
    "h1": [
      "Welcome"
    ]
  },
  "additional_info": null,
  "ttfb_millis": 120,
  "total_load_time_millis": null,
  "stylesheets": [],
  "scripts": [
    "https://example.com/app.js"
  ],
  "images": [],
  "web_vitals_metrics": {},
  "web_vitals_score": 0.0,
  "web_vitals_recommendations": [],
  "css_analysis": null,
  "structured_data_analysis": null,
  "javascript_analysis": null,
  "anthropic_analysis": null,
  "deepseek_analysis": null,
  "openai_analysis": null,
  "gemini_analysis": null,
  "accessibility_analysis": null,
  "link_analysis": [
    {
      "url": "https://example.com/b",
      "anchor_text": "Next",
      "is_internal": true,
      "is_file": false
    }
  ],
  "ssl_expiration_date": null,
  "ssl_issuer_name": null,
  "ngrams_1": {
    "welcome": 2
  },
  "ngrams_2": {},
  "ngrams_3": {},
  "redirected_to": null
})");
}

TEST(PageOutput, EmptyRecordWritesEveryKeyInOrder) {
    const auto text = written(PageOutput{});
    // An empty text from written() would make this parse throw, which ends the test before the
    // checks below.
    const auto value = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, KEY_ORDER);
    EXPECT_EQ(value["url"], "");
    EXPECT_EQ(value["warnings"], nlohmann::ordered_json::array());
    EXPECT_EQ(value["total_word_count"], 0);
    EXPECT_EQ(value["web_vitals_metrics"], nlohmann::ordered_json::object());
    // Indexing a mutable JSON object with an absent key inserts a null, so these checks alone
    // could not tell a missing key from a null one; the key list compared above settles that.
    for (const char* key : {"title", "twitter_image", "headings", "link_analysis", "ngrams_1", "ngrams_3"}) {
        EXPECT_TRUE(value[key].is_null()) << key;
    }
    EXPECT_NE(text.back(), '\n');
}

TEST(PageOutput, NumbersAndNestedRecordsKeepTheirForms) {
    PageOutput page;
    // 87.25 has an exact binary form, so its shortest decimal text is the same number.
    page.web_vitals_score = 87.25;
    // The largest 64-bit unsigned value: passing through a signed integer would turn it into -1,
    // and a double would round it up to 18446744073709551616.
    page.ttfb_millis = 18446744073709551615ull;
    // The keys are deliberately out of alphabetical order, so a sorting container on the way would
    // swap them and fail the search below.
    page.css_analysis = nlohmann::ordered_json{{"z_first", 1}, {"a_second", nlohmann::ordered_json::array()}};
    auto text = written(page);
    EXPECT_NE(text.find("\"web_vitals_score\": 87.25,"), std::string::npos);
    EXPECT_NE(text.find("\"ttfb_millis\": 18446744073709551615,"), std::string::npos);
    // A nested record keeps its own key order at the deeper indentation.
    EXPECT_NE(text.find("\"css_analysis\": {\n    \"z_first\": 1,\n    \"a_second\": []\n  },"), std::string::npos);

    // JSON has no form for NaN, so the score becomes null; a reader must accept null in a field
    // that otherwise holds a number.
    page.web_vitals_score = std::numeric_limits<double>::quiet_NaN();
    text = written(page);
    EXPECT_NE(text.find("\"web_vitals_score\": null,"), std::string::npos);
}

}  // namespace
}  // namespace sitelens::page::output
