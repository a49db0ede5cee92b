// Mobile analyzer: small pages, the exact findings each must give and must not give, and the
// srcset parser.
#include "sitelens/analyzers/mobile/mobile_analyzer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::mobile {
namespace {

// Head fragment for the fixtures that are about something other than the viewport. Its width is a
// keyword and not a number, and its scale of 1 lies inside the 0.1 to 10 range that the table
// below accepts.
constexpr const char* OK_VIEWPORT = R"(<meta name="viewport" content="width=device-width, initial-scale=1">)";

// Keeps the analyzer next to its findings, because the tests read both: the returned list, and the
// state that the analysis leaves in public members such as viewport, media_queries and
// touch_targets.
struct Run {
    MobileAnalyzer analyzer;
    std::vector<WarningOutput> findings;

    // Filters by key but keeps list order and duplicates, so a comparison with the result also
    // pins how many times a finding occurs. A finding without a key matches nothing here. An
    // absent key gives an empty vector, and so does a misspelled one, so check the spelling in
    // rows that expect nothing.
    std::vector<std::string> messages(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& w : findings)
            if (w.key == key) out.push_back(w.message);
        return out;
    }
};

// Wraps the two fragments in a full page and analyzes it with a fresh analyzer, so no state passes
// from one fixture to the next. The check is an EXPECT because gtest's ASSERT macros do not
// compile in a function that returns a value.
Run run(const std::string& head, const std::string& body, bool performance = true) {
    Run r;
    // The switch is a member and not an argument of analyze, so it has to be set before the call.
    r.analyzer.check_performance = performance;
    const auto document = html::Document::parse("<html><head>" + head + "</head><body>" + body + "</body></html>");
    const auto url = url::parse("https://m.test/");
    auto findings = r.analyzer.analyze(document, *url);
    EXPECT_TRUE(findings);
    r.findings = std::move(*findings);
    return r;
}

using Messages = std::vector<std::string>;

// Each row looks at one key and ignores whatever else its page triggers. An empty expected list
// therefore says that this key is absent, not that the page has no findings.
TEST(Mobile, FindingsByFixture) {
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        std::string key;
        Messages expected;
    };
    // Several rows put two values in one attribute to pin both sides of a limit. With
    // maximum-scale=3 and 2.5 a single message is expected, so both values are examined and 3 is
    // still accepted. Width 319 is reported while 320 and 0 are not. A button is measured against
    // 44 x 44 but an input against 44 x 32, which is why the same 0 x 0 size gives two different
    // texts. The iframe row has a backslash in its src, and the message must show the address
    // without it.
    const std::vector<Case> cases{
        {"no viewport", "", "", "mobile.missing_viewport", {"Missing viewport meta tag"}},
        {"viewport without content: nothing", R"(<meta name="viewport">)", "", "mobile.missing_viewport", {}},
        {"width 319", R"(<meta name="viewport" content="width=319">)", "", "mobile.viewport_width_small",
         {"Viewport width too small for modern mobile devices"}},
        {"width 320 and 0 pass", R"(<meta name="viewport" content="width=320, width=0">)", "",
         "mobile.viewport_width_small", {}},
        {"scale 0.1 and 10 pass", R"(<meta name="viewport" content="initial-scale=0.1, initial-scale=10">)", "",
         "mobile.viewport_scale_range", {}},
        {"scale 10.5 and 1.2.3", R"(<meta name="viewport" content="initial-scale=10.5, initial-scale=1.2.3">)", "",
         "mobile.viewport_scale_range",
         {"Viewport initial-scale out of reasonable range", "Viewport initial-scale out of reasonable range"}},
        {"maximum-scale 3 passes, 2.5 does not", R"(<meta name="viewport" content="maximum-scale=3,maximum-scale=2.5">)",
         "", "mobile.viewport_max_scale", {"maximum-scale too restrictive for accessibility"}},
        {"user-scalable=0", R"(<meta name="viewport" content="user-scalable=0">)", "", "mobile.viewport_no_zoom",
         {"user-scalable=no prevents zooming and impacts accessibility"}},
        {"button without size", OK_VIEWPORT, "<button>b</button>", "mobile.touch_target_size",
         {"Touch target size (0 x 0) smaller than recommended (44 x 44)"}},
        {"input 44 by 32 passes", OK_VIEWPORT, R"(<input style="width: 44px; height: 32px">)", "mobile.touch_target_size",
         {}},
        {"width attribute with a unit is 0 by 0", OK_VIEWPORT, R"(<input width="44px" type="hidden">)",
         "mobile.touch_target_size", {"Touch target size (0 x 0) smaller than recommended (44 x 32)"}},
        {"anchors never get a size finding", OK_VIEWPORT, R"(<a style="width: 10px">x</a>)", "mobile.touch_target_size",
         {}},
        {"line-height sets the height", OK_VIEWPORT, R"(<button style="width:50px; line-height: 50px">b</button>)",
         "mobile.touch_target_size", {}},
        {"two linked siblings", OK_VIEWPORT, R"(<p><a href="/a">a</a><a href="/b">b</a></p>)",
         "mobile.touch_target_spacing",
         {"Multiple touch targets without sufficient spacing", "Multiple touch targets without sufficient spacing"}},
        {"spacing with margin", OK_VIEWPORT, R"(<p><a href="/a" style="margin:4px">a</a><a href="/b" style="padding:1px">b</a></p>)",
         "mobile.touch_target_spacing", {}},
        {"srcset 320w 640w without sizes", OK_VIEWPORT, R"(<img src="x.jpg" srcset="a.jpg 320w, b.jpg 640w">)",
         "mobile.srcset_missing_sizes", {"Missing sizes attribute for responsive images: x.jpg"}},
        {"srcset 600w 1000w", OK_VIEWPORT, R"(<img src="x.jpg" srcset="a.jpg 600w, b.jpg 1000w">)",
         "mobile.srcset_missing_small", {"Missing image variant for small mobile devices: x.jpg"}},
        {"srcset 400w 450w with sizes", OK_VIEWPORT, R"(<img src="y.jpg" sizes="50vw" srcset="a.jpg 400w, b.jpg 450w">)",
         "mobile.srcset_scaling", {"Suboptimal image width progression: y.jpg"}},
        {"equal widths", OK_VIEWPORT, R"(<img sizes="1" srcset="a.jpg 320w, b.jpg 320w">)", "mobile.srcset_scaling",
         {"Suboptimal image width progression: "}},
        {"x descriptors: nothing", OK_VIEWPORT, R"(<img srcset="a.jpg 1x, b.jpg 2x">)", "mobile.srcset_scaling", {}},
        {"empty srcset", OK_VIEWPORT, R"(<source srcset=" , ,">)", "mobile.srcset_empty", {"Empty srcset attribute"}},
        {"font-size 14px", OK_VIEWPORT, R"(<p style="font-size: 14px">x</p>)", "mobile.font_size_small_px",
         {"Font size too small for mobile: 14px (minimum 16px recommended)"}},
        {"font-size past 32 bits counts as 0", OK_VIEWPORT, R"(<p style="font-size: 99999999999px">x</p>)",
         "mobile.font_size_small_px", {"Font size too small for mobile: 0px (minimum 16px recommended)"}},
        {"0em and 0.9em", OK_VIEWPORT, R"(<p style="font-size: 0em">x</p><p style="font-size: 0.9em">y</p>)",
         "mobile.font_size_small_em", {"Font size scaling too small for mobile readability"}},
        {"90% and 100%", OK_VIEWPORT, R"(<p style="font-size: 90%">x</p><p style="font-size: 100%">y</p>)",
         "mobile.font_size_small_percent", {"Font size percentage too small for mobile readability"}},
        {"non-standard breakpoint and device width",
         std::string(OK_VIEWPORT) + "<style>@media (min-width: 800px) {} @media (max-device-width: 10px) {}</style>", "",
         "mobile.media_query_non_standard", {"Non-standard breakpoint: 800px"}},
        {"device width", std::string(OK_VIEWPORT) + "<style>@media (max-device-width: 10px) {}</style>", "",
         "mobile.media_query_device_width", {"Using device-width instead of width in media queries"}},
        {"three blocking head resources",
         std::string(OK_VIEWPORT) + R"(<link rel="stylesheet" href="a"><link rel="stylesheet" href="b"><script src="c"></script>)",
         "", "mobile.blocking_resources", {"Found 3 render-blocking resources that may impact mobile performance"}},
        {"two blocking head resources", std::string(OK_VIEWPORT) + R"(<link rel="stylesheet" href="a"><script src="c"></script>)",
         "", "mobile.blocking_resources", {}},
        {"eager image is counted, data: image skipped", OK_VIEWPORT,
         R"(<img src="a.png" loading="eager"><img src="data:image/png;base64,xx"><iframe src="\f.html"></iframe>)",
         "mobile.resource_no_lazy", {"iframe without lazy loading: f.html"}},
        {"lazy loading count", OK_VIEWPORT, R"(<img src="a.png" loading="eager"><img loading="lazy">)", "mobile.lazy_loading",
         {"Found 1 images without lazy loading"}},
        {"service worker", OK_VIEWPORT, "<script>navigator.serviceWorker.register('/sw.js')</script>",
         "mobile.no_service_worker", {}},
        {"resource hints", std::string(OK_VIEWPORT) + R"(<link rel="prefetch" href="x">)", "", "mobile.no_resource_hints",
         {}},
    };
    for (const auto& c : cases) {
        // The rows share one EXPECT line, so the row name in the trace is what tells a reader
        // which fixture failed.
        SCOPED_TRACE(c.name);
        const auto r = run(c.head, c.body);
        // Compares whole vectors: a missing, extra, reordered or reworded message fails the row.
        EXPECT_EQ(r.messages(c.key), c.expected);
    }
}

// Covers viewport values that the messages do not quote. The findings must follow the order of the
// parameters in the content attribute and come before the findings of other checks.
TEST(Mobile, ParametersNotShownInTextArePassed) {
    // 200 is below 320 and 0.05 is below 0.1. The maximum-scale of "." has no digits at all and
    // must still be reported rather than skipped.
    const auto r = run(R"(<meta name="viewport" content="width=200, initial-scale=0.05, maximum-scale=.">)", "");
    // Fatal on purpose, since the next lines index the first three findings. It is a lower bound
    // because the page also lacks media queries, which adds findings after these.
    ASSERT_EQ(r.findings.size() >= 3, true);
    EXPECT_EQ(r.findings[0].key, "mobile.viewport_width_small");
    EXPECT_EQ(r.findings[1].key, "mobile.viewport_scale_range");
    EXPECT_EQ(r.findings[2].key, "mobile.viewport_max_scale");
    // The attribute text is kept as written, including values that were reported.
    EXPECT_EQ(r.analyzer.viewport, "width=200, initial-scale=0.05, maximum-scale=.");
}

// A page without media queries gets one finding per known breakpoint, from the smallest to the
// largest. Changing the breakpoint list means changing both the texts and the count below.
TEST(Mobile, BreakpointCoverage) {
    auto r = run(OK_VIEWPORT, "");
    EXPECT_EQ(r.messages("mobile.media_query_missing"),
              (Messages{"Missing media query for small-phone breakpoint (320px)",
                        "Missing media query for phone breakpoint (480px)",
                        "Missing media query for large-phone breakpoint (576px)",
                        "Missing media query for tablet breakpoint (768px)",
                        "Missing media query for large-tablet breakpoint (992px)",
                        "Missing media query for desktop breakpoint (1200px)"}));
    // A query at 768px covers the tablet breakpoint, so 6 - 1 = 5 messages remain.
    r = run(std::string(OK_VIEWPORT) + "<style>@media (min-width: 768px) { a {} }</style>", "");
    EXPECT_EQ(r.messages("mobile.media_query_missing").size(), 5u);
    ASSERT_EQ(r.analyzer.media_queries.size(), 1u);
    // The recorded text runs from @media through the first opening brace; the rules inside the
    // block are not part of it.
    EXPECT_EQ(r.analyzer.media_queries[0].query, "@media (min-width: 768px) {");
    EXPECT_EQ(r.analyzer.media_queries[0].breakpoint, 768u);

    // Thousands of unclosed @media: no query, in linear time.
    std::string unclosed;
    // Each piece is 35 characters, so the text is 350,000 characters without a single brace. A
    // scan that ran to the end again from every @media would take about 1.75 billion steps. No
    // time limit is checked, so such a change shows up as a long run and not as a failed
    // expectation.
    for (int i = 0; i < 10000; ++i) unclosed += "@media screen and (min-width: 1px) ";
    r = run("<style>" + unclosed + "</style>", "");
    // A query is recorded only once its opening brace is found, and here there is none.
    EXPECT_TRUE(r.analyzer.media_queries.empty());
}

// Analyzes one page through both entry points and compares three views of the result: the issues
// stored in each target, the returned list and the findings given to a callback.
TEST(Mobile, TouchTargetsRecordTheirFindingsAndHandThemOverInOrder) {
    // Size then spacing for each target, in document order, in the list and in each record; the
    // findings handed over one by one are the list.
    const std::string body = R"html(<div><button>b</button><a href="/x">x</a><input style="width: 44px; height: 32px" )html"
                             R"html(onclick="f()"></div><select></select>)html";
    const auto r = run(OK_VIEWPORT, body);
    const std::string size_00 = "Touch target size (0 x 0) smaller than recommended (44 x 44)";
    const std::string spacing = "Multiple touch targets without sufficient spacing";
    // In document order: button, link, input, select. The first three share a div, so each has
    // target siblings and gets the spacing message. The button has no size and gets the size
    // message too, the link is exempt from it, and the input's 44 x 32 passes. The select's
    // sibling is the div, which is no target, so it gets a size message alone.
    const std::vector<Messages> per_target = {
        {size_00, spacing}, {spacing}, {spacing}, {"Touch target size (0 x 0) smaller than recommended (44 x 32)"}};
    // Has to stop the test on a mismatch, because the loop uses one index for both vectors.
    ASSERT_EQ(r.analyzer.touch_targets.size(), per_target.size());
    Messages all;
    for (std::size_t i = 0; i < per_target.size(); ++i) {
        Messages recorded;
        for (const auto& issue : r.analyzer.touch_targets[i].issues()) recorded.push_back(issue.message);
        EXPECT_EQ(recorded, per_target[i]) << i;
        // Builds the expected flat list: size, spacing, spacing, spacing, size. Collecting sizes
        // first and spacings afterwards would give the same messages in a different order and fail
        // below.
        all.insert(all.end(), per_target[i].begin(), per_target[i].end());
    }
    Messages listed;
    // The prefix takes in both the size and the spacing key, so their interleaving is preserved.
    // The key is optional and is tested before it is dereferenced.
    for (const auto& w : r.findings)
        if (w.key && w.key->starts_with("mobile.touch_target")) listed.push_back(w.message);
    EXPECT_EQ(listed, all);
    // Index 2 is the input; its numbers come from the style attribute.
    EXPECT_EQ(r.analyzer.touch_targets[2].width, 44u);
    EXPECT_EQ(r.analyzer.touch_targets[2].height, 32u);

    // A second analyzer, so nothing recorded by the first run can leak in. Its check_performance
    // stays at the default while run() sets it to true, so the final comparison also relies on
    // that default giving the same findings.
    MobileAnalyzer streamed;
    const auto document = html::Document::parse("<html><head>" + std::string(OK_VIEWPORT) + "</head><body>" + body +
                                                 "</body></html>");
    std::vector<WarningOutput> handed;
    // The callback receives an rvalue and moves it into the vector, which outlives the call.
    ASSERT_TRUE(streamed.analyze_each(document, *url::parse("https://m.test/"),
                                      [&handed](WarningOutput&& w) { handed.push_back(std::move(w)); }));
    EXPECT_EQ(handed, r.findings);
}

// The page has an image without a loading attribute, no service worker and no resource hint, so it
// gives the three performance checks something to report. Other findings, such as the missing
// viewport, are allowed.
TEST(Mobile, PerformanceGroupOff) {
    const auto r = run("", R"(<img src="a.png">)", false);
    for (const auto& w : r.findings) {
        EXPECT_NE(w.key, "mobile.lazy_loading");
        EXPECT_NE(w.key, "mobile.no_service_worker");
        EXPECT_NE(w.key, "mobile.no_resource_hints");
    }
}

TEST(Mobile, SrcsetParser) {
    // A candidate is a URL and an optional width. No value means that no usable width was found,
    // which is different from a width of 0.
    struct Case {
        std::string srcset;
        std::vector<std::pair<std::string, std::optional<std::uint32_t>>> candidates;
    };
    // A width must stand alone: "100 w" gives 100, but "100w 2x" gives none. 99999999999 does not
    // fit 32 bits, so the width is dropped and the URL kept. The bytes C2 A0 are a no-break space
    // and separate like a plain one. That literal is split in two because a hex escape takes in
    // all hex digits after it and would swallow the 99.
    const std::vector<Case> cases{
        {"", {}},
        {" , ,", {}},
        {"a.jpg 320w, b.jpg 640w", {{"a.jpg", 320}, {"b.jpg", 640}}},
        {"a.jpg,, b.jpg 2x", {{"a.jpg", std::nullopt}, {"b.jpg", std::nullopt}}},
        {"a.jpg  100 w , b.jpg 100w 2x", {{"a.jpg", 100}, {"b.jpg", std::nullopt}}},
        {"a.jpg\xC2\xA0" "99w", {{"a.jpg", 99}}},
        {"a.jpg 99999999999w", {{"a.jpg", std::nullopt}}},
        {"a.jpg +5w", {{"a.jpg", 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.srcset);
        const auto parsed = parse_srcset(c.srcset);
        // Guards the indexing below. Being fatal, it leaves the whole test, so later rows do not
        // run after a count mismatch.
        ASSERT_EQ(parsed.size(), c.candidates.size());
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].url, c.candidates[i].first);
            EXPECT_EQ(parsed[i].width, c.candidates[i].second);
        }
    }
    // A hundred thousand candidates parse in one pass.
    std::string many;
    // Ten characters per candidate make a million in total. The text ends in a comma and a space,
    // which must not add a candidate, and the identical entries must not be merged.
    for (int i = 0; i < 100000; ++i) many += "i.jpg 1w, ";
    EXPECT_EQ(parse_srcset(many).size(), 100000u);
}

// In the first input the outer quotes and the backslashes go, while the quote between a and b
// stays: ten characters become three. A text made of quotes alone becomes empty.
TEST(Mobile, CleanUrl) {
    EXPECT_EQ(MobileAnalyzer::clean_url(R"(""a\"b\""")"), "a\"b");
    EXPECT_EQ(MobileAnalyzer::clean_url(R"(""")"), "");
}

}  // namespace
}  // namespace sitelens::analyzers::mobile
