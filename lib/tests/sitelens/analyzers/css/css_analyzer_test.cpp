// CSS analyzer: small pages, the exact findings each must give and must not give, and the stored
// record.
#include "sitelens/analyzers/css/css_analyzer.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::css {
namespace {

using Messages = std::vector<std::string>;

// Keeps the analyzer together with its findings, because tests read the stored record from the
// analyzer after the page has been judged.
struct Run {
    CSSAnalyzer analyzer;
    std::vector<WarningOutput> findings;

    // Picks out the messages under one key in the order they were reported. A key that was never
    // reported gives an empty list, which is how a fixture states that a finding must be absent.
    Messages messages(const std::string& key) const {
        Messages out;
        for (const auto& w : findings)
            if (w.key == key) out.push_back(w.message);
        return out;
    }
};

// Wraps the two fragments in a full page, so a fixture decides whether its markup lands in the
// head or in the body. The render-blocking fixtures depend on this: three stylesheet links count
// in the head and not in the body.
Run run(const std::string& head, const std::string& body = "") {
    Run r;
    const auto document = html::Document::parse("<html><head>" + head + "</head><body>" + body + "</body></html>");
    const auto url = url::parse("https://c.test/");
    auto findings = r.analyzer.analyze(document, *url);
    EXPECT_TRUE(findings);
    r.findings = std::move(*findings);
    return r;
}

// Each paragraph carries exactly one style attribute, so n is also the number of style attributes
// on the page.
std::string styled_elements(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += R"(<p style="margin:0">x</p>)";
    return out;
}

// Adding 100000 keeps each value at six digits, which reads as a hex colour. colors(0, 21) gives
// #100000 to #100020, and colors(20, 20) starts at #100020, so it shares no colour with colors(0,
// 20).
std::string colors(int from, int n) {
    std::string out;
    for (int i = from; i < from + n; ++i) out += "a{color:#" + std::to_string(100000 + i) + "}\n";
    return out;
}

// Each fixture is compared under its own key only, so it may cause other findings unnoticed. The
// messages under that key must match in number, text and order.
TEST(Css, FindingsByFixture) {
    const std::string preload_text = "Consider adding preload hint for render-blocking stylesheet";
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        std::string key;
        Messages expected;
    };
    // Limits are tested on both sides: 500000 bytes and 10 style attributes pass, 500001 and 11
    // are reported. Colours are counted per style element, so two elements with 20 each stay quiet
    // although the page holds 40. Five em values alone give nothing, while the same five with one
    // rem and one px give both unit remarks joined in a single message. In the @media fixture the
    // first b rule stands in the middle of a line, and the later b on its own line is not called a
    // duplicate.
    const std::vector<Case> cases{
        {"preloaded stylesheet", R"(<link rel="stylesheet" href="a.css"><link rel="preload" href="a.css">)", "",
         "css.missing_preload_hint", {}},
        {"stylesheet with media", R"(<link rel="stylesheet" media="screen" href="a.css">)", "", "css.missing_preload_hint",
         {}},
        {"neither", R"(<link rel="stylesheet" href="a.css">)", "", "css.missing_preload_hint", {preload_text}},
        {"quote in href does not stop the page", R"(<link rel="stylesheet" href="a'].css">)", "",
         "css.missing_preload_hint", {preload_text}},
        {"500000 bytes pass", "<style>" + std::string(500000, ' ') + "</style>", "", "css.large_inline_stylesheet", {}},
        {"500001 bytes", "<style>" + std::string(500001, ' ') + "</style>", "", "css.large_inline_stylesheet",
         {"Inline stylesheet exceeds recommended size: 500001 bytes"}},
        {"two !important", "<style>a{x:1!important;y:2 !important}</style>", "", "css.important_usage",
         {"Found 2 use(s) of !important which may indicate specificity issues"}},
        {"vendor prefixes", "<style>a{-webkit-x:1;-moz-y:2;-webkit-z:3}</style>", "", "css.vendor_prefixes",
         {"Using vendor prefixes: -moz-, -webkit-. Consider using autoprefixer"}},
        {"21 colours", "<style>" + colors(0, 21) + "</style>", "", "css.color_variations",
         {"Large number of color variations: 21. Consider using a color system"}},
        {"20 colours in each of two", "<style>" + colors(0, 20) + "</style><style>" + colors(20, 20) + "</style>", "",
         "css.color_variations", {}},
        {"px with rem", "<style>a{width:10px;height:1rem}</style>", "", "css.unit_consistency",
         {"Unit consistency issues: mixing px and rem units"}},
        {"seven units", "<style>a{a:1em;b:2em;c:3em;d:4em;e:5em;f:1rem;g:5px}</style>", "", "css.unit_consistency",
         {"Unit consistency issues: mixing px and rem units, heavy use of em units may cause compounding issues"}},
        {"five em only", "<style>a{a:1em;b:2em;c:3em;d:4em;e:5em}</style>", "", "css.unit_consistency", {}},
        {"11 style attributes", "", styled_elements(11), "css.excessive_style_attrs",
         {"Excessive use of style attributes: 11 found (max recommended: 10)"}},
        {"10 style attributes", "", styled_elements(10), "css.excessive_style_attrs", {}},
        {"print link suppresses no-responsive", R"(<link rel="stylesheet" media="print" href="p.css">)", "",
         "css.no_responsive_design", {}},
        {"colour without background", "",
         R"(<p style="border-color: red">a</p><p style="color: red; background: white">b</p><p style="background-color: red">c</p>)",
         "css.text_color_no_background", {"Element defines text color without background color"}},
        {"small fonts", "",
         R"(<p style="font-size: 10px">a</p><p style="font-size:9px">b</p><p style="font-size: 19px">c</p>)",
         "css.small_font_size", {"Found very small font sizes that may be hard to read"}},
        {"three head links", R"(<link rel="stylesheet" href="a"><link rel="stylesheet" href="b"><link rel="stylesheet" href="c">)",
         "", "css.render_blocking", {"Found 3 render-blocking stylesheets. Consider deferring non-critical CSS"}},
        {"three body links", "", R"(<link rel="stylesheet" href="a"><link rel="stylesheet" href="b"><link rel="stylesheet" href="c">)",
         "css.render_blocking", {}},
        {"two print sheets", R"(<link rel="stylesheet" media="print" href="a"><link rel="stylesheet" media="print" href="b">)",
         "", "css.multiple_print_stylesheets", {"Multiple print stylesheets found. Consider combining them."}},
        {"duplicates name the first style element",
         "<style>a { color: red }\r\nb { margin: 0 }</style><style>c{}\na { margin: 1px }\nb {}</style>", "",
         "css.duplicate_selector",
         {"Duplicate CSS selector 'a' found. First occurrence: style tag 1",
          "Duplicate CSS selector 'b' found. First occurrence: style tag 1"}},
        {"@media line and minified rules", "<style>@media (max-width: 600px) {\na{color:red}b{color:blue}\nb{}</style>", "",
         "css.duplicate_selector", {}},
    };
    for (const auto& c : cases) {
        // Adds the fixture's name to a failure, since all of them share the same expectation line.
        SCOPED_TRACE(c.name);
        const auto r = run(c.head, c.body);
        EXPECT_EQ(r.messages(c.key), c.expected);
    }
}

TEST(Css, EmptyPageAndRecord) {
    // Even an empty page gets one finding, because the lack of media queries is itself reported.
    auto r = run("");
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].key, "css.no_responsive_design");
    EXPECT_EQ(r.findings[0].message, "No responsive design media queries found");
    ASSERT_TRUE(r.analyzer.result);
    // Comparing the dumped string fixes the order of the fields as well as their values, and shows
    // that empty collections are written as [] and not left out.
    EXPECT_EQ(to_ordered_json(*r.analyzer.result).dump(),
              R"({"stylesheets":[],"inline_styles_count":0,"unique_colors":[],"used_units":[],"vendor_prefixes":[],)"
              R"("media_queries":[],"important_declarations":[],"potential_duplicates":[],"accessibility_issues":[],)"
              R"("performance_issues":[]})");

    // The entities decode to quotes, so the href reaches the analyzer with backslashes and quotes
    // around a.css, and the record must hold the bare name. The style text mixes colours with id
    // selectors to show what the colour search accepts.
    r = run(R"(<link rel="stylesheet" href="\&quot;a.css\&quot;"><style media="screen">#abc-header{width:100%;x:10px;y:1.5rem} #ABCDEF #abcdef a{z:1px!important}</style>)",
            styled_elements(11));
    // Bound only after r has been assigned the second run, so it refers to the new record and not
    // to that of the empty page.
    const auto& result = *r.analyzer.result;
    // One entry each for the link and the style element, and a third that stands for all the style
    // attributes together.
    ASSERT_EQ(result.stylesheets.size(), 3u);
    EXPECT_EQ(result.stylesheets[0].url, "a.css");
    EXPECT_FALSE(result.stylesheets[0].inline_);
    EXPECT_EQ(result.stylesheets[1].media_query, "screen");
    EXPECT_TRUE(result.stylesheets[1].inline_);
    // The search goes by the text alone: #abc is taken out of the selector #abc-header, and the
    // two spellings of abcdef stay separate because case is kept.
    EXPECT_EQ(result.unique_colors, (std::set<std::string>{"#abc", "#ABCDEF", "#abcdef"}));
    // Units are stored with their numbers, and the 100% width is not among them.
    EXPECT_EQ(result.used_units, (std::set<std::string>{"10px", "1.5rem", "1px"}));
    EXPECT_EQ(result.important_declarations.size(), 1u);
    EXPECT_EQ(result.media_queries, std::set<std::string>{"screen"});
    EXPECT_EQ(result.inline_styles_count, 11u);
    const auto json = to_ordered_json(result);
    // The entry for style attributes has no address or size of its own, so both are written as
    // null and not dropped. It also carries the finding about the 11 attributes.
    EXPECT_EQ(json["stylesheets"][2]["url"], nullptr);
    EXPECT_EQ(json["stylesheets"][2]["size"], nullptr);
    EXPECT_EQ(json["stylesheets"][2]["inline"], true);
    EXPECT_EQ(json["stylesheets"][2]["issues"][0]["key"], "css.excessive_style_attrs");
}

}  // namespace
}  // namespace sitelens::analyzers::css
