// The value extractors and the per-intent slot fillers, as tables of text and expected values.
#include "nl_dispatcher/slot_extraction.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace ffi::nl_dispatcher;

TEST(SlotExtraction, ExtractUrlPrefersSchemeUrlsThenBareNames) {
    const struct {
        std::string text;
        std::optional<std::string> url;
    } cases[] = {
        {"see example.org or https://Docs.Example.com/a?b=1#c now", "https://Docs.Example.com/a?b=1#c"},
        {"crawl Example.COM/blog/post please", "Example.COM/blog/post"},
        {"export report.csv", "report.csv"},
        {"no link here", std::nullopt},
        {"http://", std::nullopt},
        {"", std::nullopt},
        {"a.b", std::nullopt},  // the last part needs two letters
        {"crawl http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"sub.domain.example.io", "sub.domain.example.io"},
    };
    // EXPECT_EQ does not stop the loop, so one run shows each failing row, named by its text.
    for (const auto& c : cases) EXPECT_EQ(extract_url(c.text), c.url) << c.text;
}

// The first digits in the text count, wherever they stand, and reading stops after five: "123456"
// gives 12345, and the 2 in site2.example.com is taken before the 10 of "10 threads". No word
// boundary is needed, so "10threads" gives 10, and leading zeros vanish when "00042" becomes 42.
TEST(SlotExtraction, ExtractNumberTakesTheFirstFiveDigits) {
    const struct {
        std::string text;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"123456", 12345u},
        {"abc", std::nullopt},
        {"with 10 threads and 20 more", 10u},
        {"site2.example.com with 10 threads", 2u},
        {"10threads", 10u},
        {"\xD9\xA3\xD9\xA4 pages", std::nullopt},  // Arabic-Indic digits match \d but do not parse
        {"00042", 42u},
        {"99999", 99999u},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_number(c.text), c.number) << c.text;
}

// Unlike extract_number, the number must be followed by a known unit or a word boundary:
// "250milliseconds" matches, "10threads" does not. The unit comes back in lower case, so "500 MS"
// gives "ms". An inner nullopt means a number without a unit, as in "50%"; an outer one means that
// no number matched.
TEST(SlotExtraction, ExtractNumericWithUnit) {
    using Found = std::optional<std::pair<std::uint32_t, std::optional<std::string>>>;
    const struct {
        std::string text;
        Found found;
    } cases[] = {
        {"500 MS", Found({500u, "ms"})},
        {"5 seconds", Found({5u, "seconds"})},
        {"wait 250milliseconds", Found({250u, "milliseconds"})},
        {"use 8", Found({8u, std::nullopt})},
        {"50%", Found({50u, std::nullopt})},
        {"50% of pages", Found({50u, std::nullopt})},
        {"10threads", std::nullopt},
        {"no number", std::nullopt},
        {"2 sec", Found({2u, "sec"})},
        {"2 SECS later", Found({2u, "secs"})},
        {"123456 ms", std::nullopt},  // six digits: no word boundary after the fifth
    };
    for (const auto& c : cases) EXPECT_EQ(extract_numeric_with_unit(c.text), c.found) << c.text;
}

// The input is expected in lower case. A hyphenated word of no model family, such as fast-lane, is
// passed over and the search goes on to claude-3-opus. A family word alone, as in "gpt", is no
// model name.
TEST(SlotExtraction, ExtractModelName) {
    const struct {
        std::string lower;
        std::optional<std::string> model;
    } cases[] = {
        {"switch to gpt-4o-mini please", "gpt-4o-mini"},
        {"use the fast-lane model", std::nullopt},
        {"use the fast-lane or claude-3-opus", "claude-3-opus"},
        {"gemini-1.5-pro", "gemini-1"},  // a dot ends the token
        {"deepseek-chat", "deepseek-chat"},
        {"gpt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_model_name(c.lower), c.model) << c.lower;
}

// Keywords choose the slot and the number in the text fills it. The thread words outrank a time
// unit, so "threads 30 s" sets concurrent_requests although "s" would suit a rate. Without a
// number, "more threads please" falls back to 20.
TEST(SlotExtraction, PerformanceModeFollowsKeywordsAndUnits) {
    const struct {
        std::string text;
        std::string key;
        std::int64_t value;
        // The "unit" slot is present even when the text names no unit; it then holds monostate.
        SlotValue unit;
        std::string arg;
    } cases[] = {
        {"go faster with 500 milliseconds", "rate_limit", 500, std::string("milliseconds"), "--rate-limit 500"},
        {"use 8 concurrent threads", "concurrent_requests", 8, std::monostate{}, "--concurrent-requests 8"},
        {"more threads please", "concurrent_requests", 20, std::monostate{}, "--concurrent-requests 20"},
        {"slow down to 3 seconds", "rate_limit", 3, std::string("seconds"), "--rate-limit 3"},
        {"threads 30 s", "concurrent_requests", 30, std::string("s"), "--concurrent-requests 30"},
    };
    for (const auto& c : cases) {
        const std::string lower = c.text;  // all cases are lower case already
        const SlotFill fill = fill_slots(UserIntent::SetPerformance, c.text, lower);
        // The whole set of slots is compared, so an extra slot fails the test just as a missing
        // one does.
        EXPECT_EQ(fill.extracted, (Slots{{c.key, c.value}, {"unit", c.unit}})) << c.text;
        EXPECT_EQ(fill.suggested_cli_args, std::vector<std::string>{c.arg}) << c.text;
    }
}

// Provider and model are settled separately, so "use deepseek with gpt-4o-mini" keeps deepseek
// along with the model that was named. Loose spellings are mapped, "gpt 4o" to gpt-4o, and a
// provider without a model gets that provider's default. When neither is recognised, as in "some
// model", openai and its default apply.
TEST(SlotExtraction, AiModelProviderAndModelRules) {
    const struct {
        std::string lower;
        std::string provider;
        std::string model;
    } cases[] = {
        {"switch to claude", "anthropic", "claude-haiku-4-5"},
        {"use google gpt4", "gemini", "gpt-4"},
        {"use gpt 4o", "openai", "gpt-4o"},
        {"anthropic sonnet", "anthropic", "claude-3-5-sonnet-20241022"},
        {"claude haiku", "anthropic", "claude-3-5-haiku-20241022"},
        {"deepseek please", "deepseek", "deepseek-flash"},
        {"gemini", "gemini", "gemini-3.5-flash-lite"},
        {"some model", "openai", "gpt-5.6-luna"},
        {"use deepseek with gpt-4o-mini", "deepseek", "gpt-4o-mini"},
    };
    for (const auto& c : cases) {
        const SlotFill fill = fill_slots(UserIntent::SetAiModel, c.lower, c.lower);
        EXPECT_EQ(fill.extracted, (Slots{{"provider", c.provider}, {"model", c.model}})) << c.lower;
        // The provider is part of both flag names, and the model flag and its value form one
        // string, not two arguments.
        EXPECT_EQ(fill.suggested_cli_args,
                  (std::vector<std::string>{"--use-" + c.provider + "-analyzer", "--" + c.provider + "-model " + c.model}));
    }
}

// A more specific name must win over the word inside it: "jsonl summary" gives jsonl-summary,
// while "jsonl" alone gives json. Text without a known word also ends at json.
TEST(SlotExtraction, OutputTypeRules) {
    const struct {
        std::string lower;
        std::string type;
    } cases[] = {
        {"give me jsonl", "json"},          {"jsonl summary please", "jsonl-summary"},
        {"make a spreadsheet", "csv"},      {"as csv", "csv"},
        {"the sitemap", "sitemap"},         {"broken ones", "broken-links"},
        {"topic cluster view", "topic-cluster"}, {"whatever format", "json"},
    };
    for (const auto& c : cases) {
        const SlotFill fill = fill_slots(UserIntent::SetOutputFormat, c.lower, c.lower);
        EXPECT_EQ(fill.extracted, (Slots{{"output_type", c.type}})) << c.lower;
        EXPECT_EQ(fill.rationale, std::vector<std::string>{"Detected output format keyword mapping to '" + c.type + "'"});
    }
}

// The general rationale line comes with either flag, and a request for spa adds a line of its own
// after it.
TEST(SlotExtraction, SafetyFlags) {
    const SlotFill spa = fill_slots(UserIntent::SetSafetyFlags, "turn on spa", "turn on spa");
    EXPECT_EQ(spa.extracted, (Slots{{"spa", true}}));
    EXPECT_EQ(spa.suggested_cli_args, std::vector<std::string>{"--spa"});
    EXPECT_EQ(spa.rationale, (std::vector<std::string>{"Matched safety/scope lexical guards", "Detected SPA mode request"}));

    const SlotFill outside = fill_slots(UserIntent::SetSafetyFlags, "outside my site only", "outside my site only");
    EXPECT_EQ(outside.extracted, (Slots{{"disable_external_links", true}}));
    EXPECT_EQ(outside.rationale, std::vector<std::string>{"Matched safety/scope lexical guards"});

    const std::string both = "dont follow external links in spa mode";
    const SlotFill negated = fill_slots(UserIntent::SetSafetyFlags, both, both);
    EXPECT_EQ(negated.extracted, (Slots{{"disable_external_links", true}, {"spa", true}}));
    // The link flag comes before the spa flag in the arguments, and this comparison depends on
    // that order.
    EXPECT_EQ(negated.suggested_cli_args, (std::vector<std::string>{"--disable-external-links", "--spa"}));
    EXPECT_EQ(negated.rationale.size(), 3u);
}

}  // namespace
