// Performance analyzer: small pages and the exact findings each must give and must not give.
#include "sitelens/analyzers/performance/performance_analyzer.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/html/document.h"
#include "sitelens/url/url.h"

namespace sitelens::analyzers::performance {
namespace {

using Messages = std::vector<std::string>;

// The records that the analyzer fills in (resources, render_blocking, critical_paths) are tested
// as well as the findings, so both are returned together.
struct Run {
    PerformanceAnalyzer analyzer;
    std::vector<WarningOutput> findings;

    // Order and repeats survive the filter; the cache busting row depends on that to pin three
    // messages in sequence.
    Messages messages(const std::string& key) const {
        Messages out;
        for (const auto& w : findings)
            if (w.key == key) out.push_back(w.message);
        return out;
    }
};

// The split into head and body matters to the fixtures, because the same script tag is judged
// differently in the two places. The analyzer is new for each call, so its records describe this
// page alone.
Run run(const std::string& head, const std::string& body) {
    Run r;
    const auto document = html::Document::parse("<html><head>" + head + "</head><body>" + body + "</body></html>");
    const auto url = url::parse("https://p.test/");
    auto findings = r.analyzer.analyze(document, *url);
    // Non-fatal, since gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(findings);
    r.findings = std::move(*findings);
    return r;
}

// A page may trigger several keys, and a row checks one of them. That is why some pages appear
// twice: the synchronous head script once for its preload hint and once for its blocking message,
// and font.woff once for each of its two format findings.
TEST(Performance, FindingsByFixture) {
    const std::string blocking_text =
        "Synchronous script in head may impact First Paint - Add async or defer attribute to prevent blocking the parser";
    struct Case {
        const char* name;
        // Markup for the head. A plain script here gives the blocking finding; the same script in
        // the body gives none.
        std::string head;
        std::string body;
        std::string key;
        // The complete list of messages for the key, in order. Empty means that the key must not
        // occur, whatever else the page reports.
        Messages expected;
    };
    // The limit for the critical path lies between three and four blocking resources. The row with
    // three also holds an inline script: counted, it would make four and produce a finding, so the
    // empty list proves that it is left out. In the lazy-load row only d.png is reported: a.png
    // sits in the site-header block, b.png is an explicit "Eager" in mixed case, and c.png is
    // already lazy. For preloads, a link beside the critical script counts, while one in the head
    // does not satisfy that check.
    const std::vector<Case> cases{
        {"sync head script: hint then blocking", R"(<script src="a.js"></script>)", "", "perf.script_preload_hint",
         {"Consider adding preload hint for script: a.js"}},
        {"sync head script blocking text", R"(<script src="a.js"></script>)", "", "perf.script_blocking", {blocking_text}},
        {"async=false counts as async", R"(<script async="false" src="a.js"></script>)", "", "perf.script_blocking", {}},
        {"body script is not in the head", "", R"(<script src="a.js"></script>)", "perf.script_blocking", {}},
        {"module with defer", "", R"(<script type="module" defer src="m.js"></script><script type="MODULE" src="n.js"></script>)",
         "perf.module_async", {"ES6 module scripts should use async to prevent blocking"}},
        {"critical script with a sibling preload", "",
         R"(<div><link rel="preload" href="/jquery.js"><script async src="/jquery.js"></script></div>)",
         "perf.critical_script_preload", {}},
        {"critical script, preload in head only", R"(<link rel="preload" href="/jquery.js">)",
         R"(<script async src="/jquery.js"></script>)", "perf.critical_script_preload",
         {"Critical script missing preload hint: /jquery.js"}},
        {"... and no missing_preload then", R"(<link rel="preload" href="/jquery.js">)",
         R"(<script async src="/jquery.js"></script>)", "perf.missing_preload", {}},
        {"stylesheet without media", R"(<link rel="stylesheet" href="s.css">)", "", "perf.stylesheet_media",
         {"Stylesheet without media query may block rendering - Add media=\"all\" or a specific media query (e.g., "
          "media=\"screen\") to optimize loading"}},
        {"print stylesheet", R"(<link rel="stylesheet" media="print" href="p.css">)", "", "perf.print_stylesheet",
         {"Print stylesheet should use media='print' and load asynchronously"}},
        {"critical css", R"(<link rel="stylesheet" media="all" href="bootstrap.css">)", "", "perf.critical_css_preload",
         {"Critical CSS missing preload hint: bootstrap.css"}},
        {"lazy-load rules", "",
         R"(<div class="site-header"><img src="a.png"></div><p><img src="b.png" loading="Eager"><img src="c.png" loading="lazy"></p><img src="d.png">)",
         "perf.lazy_load_image", {"Image below the fold should use loading='lazy': d.png"}},
        {"empty srcset counts", "", R"(<img src="a.png" srcset=""><img src="b.png">)", "perf.responsive_image",
         {"Image missing srcset/sizes attributes for responsive loading: b.png"}},
        {"empty width counts as present", "", R"(<img src="a.png" width="" height=""><img src="b.png" width="1">)",
         "perf.image_dimensions", {"Image missing explicit dimensions may cause layout shifts: b.png"}},
        {"font crossorigin", R"(<link rel="preload" as="font" href="f.woff2">)", "", "perf.font_crossorigin",
         {"Font preload missing crossorigin attribute"}},
        {"font.WOFF2?v=1 is woff2", R"(<link rel="preload" as="font" crossorigin href="font.WOFF2?v=1">)", "",
         "perf.font_format", {}},
        {"font.woff format, resource pass", R"(<link rel="preload" as="font" crossorigin href="font.woff">)", "",
         "perf.font_format", {"Consider using WOFF2 format for better compression"}},
        {"font.woff format, format step", R"(<link rel="preload" as="font" crossorigin href="font.woff">)", "",
         "perf.font_not_woff2", {"Font not using optimal compression format: font.woff"}},
        {"font-display: first style block decides",
         R"(<link rel="preload" as="font" crossorigin href="f.woff2"><style>a{}</style><style>@font-face{font-display:swap}</style>)",
         "", "perf.font_display", {"Font missing font-display strategy"}},
        {"font preload without style blocks", R"(<link rel="preload" as="font" crossorigin href="f.woff2">)", "",
         "perf.font_display", {}},
        {"three blocking head resources", R"(<link rel="stylesheet" href="a.css"><script src="b.js"></script><script src="c.js"></script><script>inline</script>)",
         "", "perf.critical_path", {}},
        {"four blocking head resources",
         R"(<link rel="stylesheet" href="a.css"><script src="b.js"></script><script src="c.js"></script><link rel="stylesheet" href="d.css">)",
         "", "perf.critical_path",
         {"Critical rendering path contains 4 blocking resources - Consider inlining critical CSS, deferring "
          "non-critical JS, and reducing the number of render-blocking resources"}},
        {"protocol-relative dns-prefetch does not count", R"(<link rel="dns-prefetch" href="//cdn.test">)",
         R"(<script async src="https://cdn.test/a.min.js?v=1"></script><script async src="/local.js"></script>)",
         "perf.missing_preconnect",
         {"Missing preconnect hints for critical domains: cdn.test - Add <link rel=\"preconnect\" "
          "href=\"https://cdn.test\" crossorigin>"}},
        {"dns-prefetch satisfies", R"(<link rel="dns-prefetch" href="https://cdn.test/">)",
         R"(<script async src="https://cdn.test/a.js"></script>)", "perf.missing_preconnect", {}},
        {"cache busting", "",
         R"(<script async src="app.js?v=3"></script><script async src="lib.js.0123abcd.min.js"></script><script async src="app.JS?v=3"></script>)"
         R"(<link rel="x" href="style.css?ver=1"><script async src="main.0123abcd.js"></script><img src="a.jpeg" srcset="" width="1" height="1">)",
         "perf.missing_cache_busting",
         // app.JS?v=3 is not selected: the query's ".js" compares case-sensitively.
         {"Resource missing cache busting: style.css?ver=1",
          "Resource missing cache busting: main.0123abcd.js", "Resource missing cache busting: a.jpeg"}},
        {"image formats", "",
         R"(<img src="data:image/png;base64,x"><img src="photo.webp"><img src="photo.avif"><img src="photo.webp?w=200"><img src="photo.WEBP">)",
         "perf.image_not_optimized",
         {"Image not using optimal format: photo.webp?w=200", "Image not using optimal format: photo.WEBP"}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure report, as the single EXPECT below serves the whole table.
        SCOPED_TRACE(c.name);
        const auto r = run(c.head, c.body);
        // Exact vector equality, so a changed wording, count or order fails.
        EXPECT_EQ(r.messages(c.key), c.expected);
    }
}

// Looks at the analyzer's records directly, first for an empty page and then for a page with one
// script and one image.
TEST(Performance, EmptyDocumentAndRecords) {
    auto r = run("", "");
    // Nothing at all may be reported for an empty page, so a check that fires when something is
    // merely absent must first see a resource that needs it.
    EXPECT_TRUE(r.findings.empty());
    // One critical path is recorded even when the page has no resources, so code that reads the
    // records can expect an entry here.
    ASSERT_EQ(r.analyzer.critical_paths.size(), 1u);

    // The quotes are written as entities because a raw quote would end the attribute. After HTML
    // decoding the value is the path wrapped in backslash-quote pairs, and the analyzer has to
    // strip both kinds of character.
    r = run(R"(<script src="\&quot;/jquery.js\&quot;"></script>)", R"(<img src="x.png" loading="lazy">)");
    // Stops the test before the indexed reads. Script first and image second is document order.
    ASSERT_EQ(r.analyzer.resources.size(), 2u);
    EXPECT_EQ(r.analyzer.resources[0].url, "/jquery.js");
    EXPECT_TRUE(r.analyzer.resources[0].is_critical);
    // The script has no loading attribute and is recorded as "eager"; the image keeps the value it
    // states.
    EXPECT_EQ(r.analyzer.resources[0].loading, "eager");
    EXPECT_EQ(r.analyzer.resources[1].loading, "lazy");
    // Holds the cleaned URL, the same text as in the resource record, and leaves the image out.
    EXPECT_EQ(r.analyzer.render_blocking, std::vector<std::string>{"/jquery.js"});
    // Order inside one script: the preload hint precedes the blocking finding.
    EXPECT_EQ(r.findings[0].key, "perf.script_preload_hint");
    // Together with the line above, this pins that one script's findings come out in a fixed
    // sequence at the very start of the list.
    EXPECT_EQ(r.findings[1].key, "perf.script_blocking");
}

// The apostrophe in the path would close a single-quoted attribute value in a CSS selector, so the
// link has to be found by comparing attribute values instead.
TEST(Performance, UrlsWithQuotesAreComparedNotSelected) {
    // A URL that cannot stand inside a selector still finds its preload link.
    const auto r = run("", R"(<div><link rel="preload" href="/jquery's.js"><script async src="/jquery's.js"></script></div>)");
    // An empty list means the preload link was matched to its script. Both sit in the same div,
    // since a preload elsewhere would not satisfy this key, as the head-only row in the table
    // shows.
    EXPECT_TRUE(r.messages("perf.critical_script_preload").empty());
}

}  // namespace
}  // namespace sitelens::analyzers::performance
