// Web-vitals estimate: small pages and the exact findings, metrics, ratings, score and
// recommendations each must give.
#include "sitelens/analyzers/web_vitals/web_vitals_analyzer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::web_vitals {
namespace {

// Keeps the analyzer beside its findings because analyze leaves metrics and resource records in
// the analyzer itself, and the tests read both after the call.
struct Run {
    WebVitalsAnalyzer analyzer;
    std::vector<WarningOutput> findings;

    // Counts findings, not the things a finding sums up: a single "Found 2 render-blocking
    // scripts" counts as 1.
    std::size_t count(const std::string& key) const {
        return static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(),
                                                      [&](const WarningOutput& w) { return w.key == key; }));
    }
    // The pointer refers into this Run's own analyzer, so fetch it again after assigning a new Run
    // to the same variable. Null means that the page gave no such metric, which the LCP test
    // expects in one case.
    const WebVitalsMetric* metric(const std::string& name) const {
        for (const auto& m : analyzer.metrics)
            if (m.name == name) return &m;
        return nullptr;
    }
    // Keeps the order in which the analyzer reported, so comparing whole vectors also checks the
    // order of the findings.
    std::vector<std::string> messages_of(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& w : findings)
            if (w.key == key) out.push_back(w.message);
        return out;
    }
};

// Wraps the pieces in a full document, so html, head and body add three elements to whatever the
// body holds; the DOM size test relies on that. The default page is on h.test, the host that
// decides which absolute script URLs are the page's own.
Run run(const std::string& body, const std::string& head = "", const std::string& page = "https://h.test/p") {
    Run r;
    const auto document = html::Document::parse("<!DOCTYPE html><html><head>" + head + "</head><body>" + body +
                                                "</body></html>");
    const auto url = sitelens::url::parse(page);
    // EXPECT_ rather than ASSERT_, since a fatal assertion returns without a value and cannot be
    // used in a function that returns a Run. The page passed in must therefore be a URL that
    // parses.
    EXPECT_TRUE(url);
    auto findings = r.analyzer.analyze(document, *url);
    EXPECT_TRUE(findings);
    r.findings = std::move(*findings);
    return r;
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Each row looks at one key and ignores other findings of the same page, so a fixture need not be
// free of them. That is why an empty body can serve as the row for missing critical CSS.
TEST(WebVitals, FindingsByFixture) {
    struct Case {
        const char* name;
        std::string body;
        std::string key;
        // Number of findings with the key. Some rules report once per page with a total in the
        // message, others once per element or script, so this can differ from the number in the
        // message.
        std::size_t count;
        std::string message;  // of the first such finding; empty: not checked
    };
    // Sizes come from the length of the src text, not from a download: "/" plus 1600001 letters
    // gives the 1600002 bytes in the last row. In the third-party row "/a.js" and "./b.js" count
    // as the page's own, while "js/c.js", relative but without a leading slash or dot, is listed
    // with the absolute URL. Of the four header stylesheets the first three pass and only the
    // fourth is late. A single for loop holding setTimeout gives two long-task findings, and the
    // one for "for" comes first.
    const std::vector<Case> cases{
        {"blocking scripts count inline and json-ld blocks",
         R"(<script>var a</script><script type="application/ld+json">{"information":1}</script><script async src="/a.min.js"></script>)",
         "web_vitals.found_blocking_scripts", 1, "Found 2 render-blocking scripts"},
        {"inline handlers", R"(<div onclick="x"></div><body onload="y"><p onscroll="z"></p>)",
         "web_vitals.found_inline_handlers", 1, "Found 3 inline event handlers"},
        {"heavy computation per script, 'before' holds 'for'", "<script>before()</script><script>while(1){}</script>",
         "web_vitals.heavy_computation", 2, "Found potentially heavy computation in inline script"},
        {"image without dimensions, url cleaned", R"(<img src="\&quot;a\\b.png\&quot;" width="3">)",
         "web_vitals.image_missing_dimensions", 1, "Image missing explicit dimensions may cause layout shifts: ab.png"},
        {"image with both dimensions", R"(<img src="a.png" width="3" height="4">)", "web_vitals.image_missing_dimensions",
         0, ""},
        {"dynamic containers", R"(<div data-dynamic></div><div id="my-dynamic" style="min-height: 3px"></div>)",
         "web_vitals.dynamic_content_missing_dimensions", 1, "Dynamic content container missing minimum dimensions"},
        {"font-face without font-display",
         "<style>@font-face{font-family:x}</style><style>@font-face{font-display:swap}</style>",
         "web_vitals.font_missing_display", 1, "Custom font missing font-display strategy"},
        {"LAZY is not lazy", R"(<img data-src="a" loading="LAZY"><img data-srcset="b" loading="lazy">)",
         "web_vitals.async_resource_missing_lazy", 1, "Asynchronously loaded resource missing loading='lazy' attribute"},
        {"blocking resources skip inline scripts and print sheets",
         R"(<link rel="stylesheet" href="a.css"><link rel="stylesheet" media="print" href="p.css"><script src="b.js"></script><script>x</script>)",
         "web_vitals.found_blocking_resources", 1, "Found 2 render-blocking resources: a.css, b.js"},
        {"no style, no preconnect", "", "web_vitals.no_critical_css", 1, "No critical CSS found for above-the-fold content"},
        {"critical css present", "<style>.hero{}</style>", "web_vitals.no_critical_css", 0, ""},
        {"preconnect without a hint", R"(<link rel="preconnect" href="https://cdn.test">)", "web_vitals.missing_preconnect",
         1, "Missing preconnect hints for critical domains"},
        {"preconnect with a sibling preload",
         R"(<div><link rel="preconnect" href="https://cdn.test"><link rel="preload" href="https://cdn.test"></div>)",
         "web_vitals.missing_preconnect", 0, ""},
        {"for loop with setTimeout: two long tasks", "<script>for(;;){setTimeout(f)}</script>",
         "web_vitals.potential_long_task", 2, "Found potentially long task: loop/timer for"},
        {"50 requests pass", repeat(R"(<img src="a.webp">)", 50), "web_vitals.high_network_requests", 0, ""},
        {"51 requests", repeat(R"(<img src="a.webp">)", 51), "web_vitals.high_network_requests", 1,
         "High number of network requests (51)"},
        {"document.write", "<script>document.write('x')</script>", "web_vitals.document_write_blocks_parsing", 1,
         "Found document.write which blocks parsing"},
        {"third-party scripts",
         R"(<script src="/a.js"></script><script src="./b.js"></script><script src="js/c.js"></script><script src="https://x.test/d.js"></script>)",
         "web_vitals.found_third_party_scripts", 1, "Found 2 third-party scripts: js/c.js, https://x.test/d.js"},
        {"four critical stylesheets",
         R"(<link rel="stylesheet" href="header1.css"><link rel="stylesheet" href="header2.css"><link rel="stylesheet" href="header3.css"><link rel="stylesheet" href="header4.css">)",
         "web_vitals.critical_resource_late", 1, "Critical resource loaded late in the sequence: header4.css"},
        {"large js total", "<script src=\"/" + std::string(1600001, 'a') + "\"></script>", "web_vitals.total_js_size_exceeds",
         1, "Total JavaScript size (1600002 bytes) exceeds recommended threshold"},
    };
    for (const auto& c : cases) {
        // All rows share one test body, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        const auto r = run(c.body);
        EXPECT_EQ(r.count(c.key), c.count);
        // A row that expects no finding has no first message to compare.
        if (!c.message.empty() && c.count > 0) {
            EXPECT_EQ(r.messages_of(c.key).front(), c.message);
        }
    }
}

TEST(WebVitals, LcpCandidateAndItsChecks) {
    // No readable height: no LCP metric; the other five are there.
    auto r = run(R"(<img src="a.png" width="100"><h1 width="40px" height="10">T</h1>)");
    // The image has no height, and "40px" is not read as a number, so neither element gets an
    // area. The size of 5 shows that the metric is left out, not listed with a zero value.
    EXPECT_EQ(r.metric("Largest Contentful Paint"), nullptr);
    EXPECT_EQ(r.analyzer.metrics.size(), 5u);

    // The first of two equal areas wins; "+40" reads as 40.
    r = run(R"(<img src="a.png" width="100" height="50"><img src="b.png" width="50" height="100" loading="lazy" srcset="b 1w">)");
    // Both areas are 5000 (100 x 50 and 50 x 100). The second image already has loading and
    // srcset, so one finding of each kind can only come from the first image.
    ASSERT_NE(r.metric("Largest Contentful Paint"), nullptr);
    EXPECT_EQ(r.count("web_vitals.lcp_image_missing_loading"), 1u);
    EXPECT_EQ(r.count("web_vitals.lcp_image_missing_srcset"), 1u);

    // A heading: font-display and preload findings, two issues, NeedsImprovement.
    r = run(R"(<h1 width="+40" height="10">T</h1>)");
    const auto* lcp = r.metric("Largest Contentful Paint");
    // Fatal, because the lines below dereference the pointer; the size check after it is fatal for
    // the same reason, as both issues are then indexed.
    ASSERT_NE(lcp, nullptr);
    ASSERT_EQ(lcp->issues.size(), 2u);
    EXPECT_EQ(lcp->issues[0].message, "LCP text element missing font-display strategy");
    EXPECT_EQ(lcp->issues[1].message, "LCP element missing preload hint");
    EXPECT_EQ(lcp->rating, MetricRating::NeedsImprovement);

    // A preload beside the image is a hint; one in the head is not.
    r = run(R"(<div><link rel="preload" href="hero.png"><img src="hero.png" width="9" height="9" loading="lazy" srcset="x"></div>)");
    EXPECT_EQ(r.count("web_vitals.lcp_missing_preload"), 0u);
    r = run(R"(<div><img src="hero.png" width="9" height="9"></div>)", R"(<link rel="preload" href="hero.png">)");
    // Both pages preload the same hero.png, so the different counts come from where the link
    // stands and not from its address.
    EXPECT_EQ(r.count("web_vitals.lcp_missing_preload"), 1u);

    // A class naming a hero or banner makes a candidate; a larger element of another kind is none.
    r = run(R"(<div width="99" height="99">x</div><section class="top-hero" width="5" height="5">x</section>)"
            R"(<video class="banner" width="2" height="2"></video>)");
    // The div has the largest area, 99 x 99 = 9801, but is no candidate. That leaves the section
    // with 25 against the video with 4, so the text check runs and the video check does not.
    EXPECT_EQ(r.count("web_vitals.lcp_text_missing_font_display"), 1u);
    EXPECT_EQ(r.count("web_vitals.lcp_video_missing_preload"), 0u);

    // A video without preload; widths past 64 bits count as 0.
    r = run(R"(<video width="10" height="10"></video><img width="99999999999999999999" height="5">)");
    // The image's area becomes 0 x 5 = 0, so the video with 10 x 10 = 100 is chosen. Read as a
    // huge number, the width would have made the image win.
    EXPECT_EQ(r.count("web_vitals.lcp_video_missing_preload"), 1u);
}

TEST(WebVitals, RatingsAndDomSize) {
    // Exactly 1500 elements (html, head, body and 1497 spans) pass; one more fails.
    auto r = run(repeat("<span></span>", 1497));
    EXPECT_EQ(r.count("web_vitals.large_dom_size"), 0u);
    r = run(repeat("<span></span>", 1498));
    EXPECT_EQ(r.messages_of("web_vitals.large_dom_size"),
              std::vector<std::string>{"Large DOM size (1501 elements) may impact performance"});

    // Four and five CLS issues.
    r = run(repeat("<img>", 4));
    // Each bare img lacks its dimensions and adds one layout-shift issue, so this pair of pages
    // pins the step between the two ratings: 4 issues are still NeedsImprovement, 5 are Poor.
    EXPECT_EQ(r.metric("Cumulative Layout Shift")->rating, MetricRating::NeedsImprovement);
    r = run(repeat("<img>", 5));
    EXPECT_EQ(r.metric("Cumulative Layout Shift")->rating, MetricRating::Poor);
    // TBT without issues is Good by its value.
    EXPECT_EQ(r.metric("Total Blocking Time")->rating, MetricRating::Good);
    EXPECT_EQ(r.metric("Total Blocking Time")->value, 0.0);
}

// Covers the checks made on each resource by itself. Each page holds one kind of resource:
// scripts, one oversized script, images, fonts, then stylesheets.
TEST(WebVitals, ResourcePass) {
    auto r = run(R"(<script src="app.js"></script><script src="app.min.js"></script>)"
                 R"(<script src="https://h.test/x.js"></script><script src="https://other.test/y.js"></script>)");
    // One finding per script, unlike the render-blocking rule, which sums its scripts up in a
    // single finding.
    EXPECT_EQ(r.count("web_vitals.script_missing_async_defer"), 4u);
    // "app.min.js" passes by its name. "y.js" is not minified by name either, but it lies on
    // another host than the page and is not reported, while the absolute URL on h.test is.
    EXPECT_EQ(r.messages_of("web_vitals.script_not_minified"),
              (std::vector<std::string>{"Script may not be minified: app.js", "Script may not be minified: https://h.test/x.js"}));
    // Four TTI records and four resource records.
    EXPECT_EQ(r.analyzer.resource_metrics.size(), 8u);

    r = run("<script async src=\"" + std::string(15001, 'a') + ".min.js\"></script>");
    // The long src makes the script big: 15001 letters and the 7 of ".min.js" give 15008
    // characters.
    EXPECT_EQ(r.count("web_vitals.script_size_exceeds"), 1u);

    r = run(R"(<img src="a.webp" loading="lazy" srcset="x"><img src="b.WEBP" loading="lazy" srcset="x"><img src="c.webp?v=1" loading="lazy" srcset="x">)");
    // The image check is strict: upper case or a query after ".webp" is enough to be reported, so
    // only the first image passes.
    EXPECT_EQ(r.messages_of("web_vitals.image_modern_format"),
              (std::vector<std::string>{"Image not using a modern format (WebP/AVIF): b.WEBP",
                                        "Image not using a modern format (WebP/AVIF): c.webp?v=1"}));

    r = run(R"(<link rel="preload" as="font" href="f.woff2?v=2" crossorigin><link rel="preload" as="font" href="F.WOFF2#x"><link rel="preload" as="font" href="f.ttf" crossorigin>)");
    // The font check is more lenient than the image check: a query, a fragment and upper case all
    // still count as woff2, so only "f.ttf" fails. The second link is the one without crossorigin.
    EXPECT_EQ(r.count("web_vitals.font_not_woff2"), 1u);
    EXPECT_EQ(r.count("web_vitals.font_missing_crossorigin"), 1u);

    r = run(R"(<link rel="stylesheet" href="s.css"><link rel="stylesheet">)");
    // A stylesheet link without an href is still reported, with nothing after the colon.
    EXPECT_EQ(r.messages_of("web_vitals.stylesheet_missing_media"),
              (std::vector<std::string>{"Stylesheet missing media attribute: s.css", "Stylesheet missing media attribute: "}));
    // Two stylesheets, but only one finding here, so the minified check does not report both as
    // the media check does.
    EXPECT_EQ(r.count("web_vitals.stylesheet_not_minified"), 1u);
}

TEST(WebVitals, ScoreAndRecommendations) {
    // One document.write: TBT NeedsImprovement; FCP also has its two standing issues.
    auto r = run("<style>.hero{}</style><link rel=\"preconnect\" href=\"x\"><link rel=\"preload\" href=\"x\">"
                 "<script async>document.write(1)</script>");
    // Works from what the analyzer has stored, so it must follow analyze; a hand-filled analyzer
    // serves as well, as the last case shows.
    auto result = WebVitalsAnalysisResult::from_analyzer(r.analyzer);
    EXPECT_EQ(r.metric("Total Blocking Time")->rating, MetricRating::NeedsImprovement);
    EXPECT_EQ(result.score, 90.0);
    // The whole list is compared, so the page must give no other advice. The .hero rule supplies
    // critical CSS, and the preload beside the preconnect supplies its hint.
    EXPECT_EQ(result.recommendations,
              std::vector<std::string>{"Improve Total Blocking Time metric: Found document.write which blocks parsing"});

    // An image with three issues gives one resource recommendation.
    r = run(R"(<img src="a.png" width="1" height="1">)");
    result = WebVitalsAnalysisResult::from_analyzer(r.analyzer);
    // Taken from the end, because advice on metrics comes before advice on resources. The three
    // messages are joined with commas into one entry instead of giving three.
    EXPECT_EQ(result.recommendations.back(),
              "Optimize image resource: Image missing loading='lazy' attribute: a.png, Image missing srcset attribute "
              "for responsive loading: a.png, Image not using a modern format (WebP/AVIF): a.png");

    // Six poor metrics floor the score at 0.
    WebVitalsAnalyzer poor;
    // Value 0.0 and an empty issue list, so nothing but the Poor rating can bring the score down.
    for (int i = 0; i < 6; ++i) poor.metrics.push_back({"M" + std::to_string(i), 0.0, MetricRating::Poor, {}});
    EXPECT_EQ(WebVitalsAnalysisResult::from_analyzer(poor).score, 0.0);

    const auto json = metrics_to_ordered_json(r.analyzer.metrics);
    // Compares the dumped text, so the order of the fields matters as well as their values.
    // Metrics are looked up by name, and r still holds the image page from above.
    EXPECT_EQ(json["First Input Delay"].dump(), R"({"name":"First Input Delay","value":0.0,"rating":"Good","issues":[]})");
}

// The input is "a\b.js" with its quotes; quotes and backslashes are removed wherever they stand,
// not only at the ends.
TEST(WebVitals, CleanUrl) { EXPECT_EQ(WebVitalsAnalyzer::clean_url("\"a\\b.js\""), "ab.js"); }

}  // namespace
}  // namespace sitelens::analyzers::web_vitals
