// Throughput of the HTML layer on a generated page of a few hundred KB that looks like a real
// article site (head full of meta tags, navigation, articles with links and images, tables,
// inline and external scripts): parsing alone, parsing plus the queries an analysis makes, and
// serialising the whole document back. Then the page reads of one analysis (extraction and the
// analyzers that need no network) on a real 96 KB documentation page, and selectors on hostile
// shapes (long sibling runs, deep nesting) that must stay linear.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sitelens/analyzers/content/content_analyzer.h"
#include "sitelens/analyzers/link/link_analyzer.h"
#include "sitelens/analyzers/metadata/metadata_analyzer.h"
#include "sitelens/analyzers/structured_data/structured_data_analyzer.h"
#include "sitelens/analyzers/url/url_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/page/content.h"
#include "sitelens/page/metadata.h"
#include "sitelens/page/resources.h"
#include "sitelens/url/url.h"
#include "sitelens/page/content_extraction.h"

namespace {

using sitelens::html::Document;
using sitelens::html::Selector;

// A fixed pseudo-random sequence, so every run measures the same page.
class Sequence {
public:
    // Steps a 64-bit linear congruential generator, whose multiplication wraps by design, and
    // returns a number from 0 to bound - 1. The low bits of such a generator repeat after short
    // cycles, so the top 31 bits are used instead. bound must not be 0, as it is the divisor.
    std::uint32_t next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

private:
    // The fixed start value makes each new Sequence produce the same numbers. Changing it changes
    // the generated page and so makes timings incomparable with earlier ones.
    std::uint64_t state_ = 42;
};

// The accented words take more than one byte per letter in UTF-8, so the parser also meets text
// that is not plain ASCII.
const char* const WORDS[] = {"search", "engine", "audit", "crawl", "page", "content", "quality", "the", "of",
                             "and", "performance", "metadata", "structured", "data", "link", "image", "résumé",
                             "naïve", "café", "to", "with", "analysis", "mobile", "secure", "render"};

// Joins the given number of words with single spaces; zero words give an empty string. The
// generator is taken by reference, because a copy would restart from the same state and repeat the
// same sentence at each call.
std::string sentence(Sequence& random, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i > 0) out += ' ';
        // The quotient is the number of entries, 25 now, so words can be added without touching
        // this line.
        out += WORDS[random.next(sizeof WORDS / sizeof WORDS[0])];
    }
    return out;
}

// Appends whole articles until the target is reached, then closes the document. The result is
// therefore larger than the target, by up to one article plus the footer. The generator is local,
// so the page depends on nothing but target_bytes.
std::string generate_page(std::size_t target_bytes) {
    Sequence random;
    std::string html = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quill &amp; Lens — Articles about site audits</title>
<meta name="description" content="Everything about crawling, auditing and improving web pages.">
<meta property="og:title" content="Quill &amp; Lens"><meta property="og:description" content="Site audits">
<meta property="og:image" content="https://cdn.example.com/og.png"><meta name="twitter:card" content="summary_large_image">
<link rel="canonical" href="https://www.example.com/articles/"><link rel="preconnect" href="https://cdn.example.com">
<link rel="stylesheet" href="/css/site.min.css"><link rel="stylesheet" href="/css/print.css" media="print">
<link rel="preload" href="/fonts/body.woff2" as="font" crossorigin>
<style>body{font-family:system-ui;margin:0}.hero img{width:100%}@media (max-width:600px){nav ul{display:none}}</style>
<script src="https://cdn.example.com/analytics.js" async></script><script src="/js/app.js" defer></script>
<script type="application/ld+json">{"@context":"https://schema.org","@type":"Organization","name":"Quill & Lens"}</script>
</head><body class="home"><header class="site-header"><nav id="top"><ul>)";
    for (int i = 0; i < 12; ++i) {
        html += "<li><a href=\"/section/" + std::to_string(i) + "\">" + sentence(random, 2) + "</a></li>";
    }
    html += "</ul></nav></header><main id=\"content\" class=\"main-content\">";
    int article = 0;
    while (html.size() < target_bytes) {
        ++article;
        html += "<article class=\"post\" itemscope itemtype=\"https://schema.org/Article\"><h2 itemprop=\"headline\">" +
                sentence(random, 6) + "</h2>";
        html += "<div class=\"hero\"><img src=\"/img/" + std::to_string(article) +
                ".jpg\" srcset=\"/img/a-480.webp 480w, /img/a-960.webp 960w\" alt=\"" + sentence(random, 4) +
                "\" width=\"960\" height=\"540\" loading=\"lazy\"></div>";
        for (int p = 0; p < 6; ++p) {
            // The &amp; inside the address makes the parser decode a character reference in an
            // attribute value as well as in text.
            html += "<p>" + sentence(random, 25) + " <a href=\"https://other.example.org/ref/" +
                    std::to_string(random.next(1000)) + "?utm_source=x&amp;id=" + std::to_string(p) + "\">" +
                    sentence(random, 3) + "</a> " + sentence(random, 15) + " <strong>" + sentence(random, 2) +
                    "</strong> <em>" + sentence(random, 2) + "</em>.</p>";
        }
        // Tables come with every third article and inline scripts with every fourth, counting from
        // 1: article 1 has neither, 3 a table, 4 a script and 12 both.
        if (article % 3 == 0) {
            html += "<table class=\"data\"><thead><tr><th>Metric</th><th>Value</th></tr></thead><tbody>";
            for (int r = 0; r < 8; ++r) {
                html += "<tr><td>" + sentence(random, 2) + "</td><td>" + std::to_string(random.next(10000)) + "</td></tr>";
            }
            html += "</tbody></table>";
        }
        if (article % 4 == 0) {
            html += "<script>window.dataLayer=window.dataLayer||[];for(var i=0;i<3;i++){dataLayer.push({id:" +
                    std::to_string(article) + "})}</script>";
        }
        html += "<button onclick=\"share(" + std::to_string(article) + ")\" style=\"margin:4px\">Share</button></article>";
    }
    html += "</main><aside class=\"ads\"><iframe src=\"https://ads.example.net/slot\" title=\"ad\"></iframe></aside>"
            "<footer><p>&copy; 2026 Quill &amp; Lens</p><a href=\"/privacy\">Privacy</a></footer></body></html>";
    return html;
}

// Built on first use and then shared, so the benchmarks that call it work on identical bytes. They
// call it ahead of their timing loop, which keeps the generation out of the results.
const std::string& page() {
    static const std::string html = generate_page(300 * 1024);
    return html;
}

void BM_Parse(benchmark::State& state) {
    const std::string& html = page();
    for (auto _ : state) {
        // The document is destroyed at the end of each pass, so the time covers freeing the tree
        // as well as building it.
        Document document = Document::parse(html);
        benchmark::DoNotOptimize(document);
    }
    // Passes times page size, from which the library derives bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ParseAndQuery(benchmark::State& state) {
    const std::string& html = page();
    // Static, because the library may call this function several times while it settles on an
    // iteration count. The selectors are compiled once, before the loop, so the time above
    // BM_Parse is spent running them.
    static const std::vector<Selector> QUERIES = [] {
        std::vector<Selector> list;
        for (const char* text : {"title", "a[href]", "img[src]", "script[src]", R"(meta[property^="og:"])",
                                 "link[rel='stylesheet']:not([media='print']), script:not([async]):not([defer])",
                                 "h1, h2, h3, h4, h5, h6", "p, li, td, th, article, section, main, .main-content",
                                 "[onclick], [onload], [onsubmit], [onchange]", "nav a, footer a, .hero img"}) {
            list.push_back(Selector::must_parse(text));
        }
        return list;
    }();
    // Adding up the match counts and handing the sum over after the loop gives each select a
    // visible use, so the compiler cannot drop the queries.
    std::size_t matches = 0;
    for (auto _ : state) {
        Document document = Document::parse(html);
        for (const auto& query : QUERIES) matches += document.select(query).size();
    }
    benchmark::DoNotOptimize(matches);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ParseAndQuery)->Unit(benchmark::kMillisecond);

void BM_SerializeDocument(benchmark::State& state) {
    const std::string& html = page();
    // Parsed once outside the loop, so only serialising is timed. The rate below still counts
    // input bytes rather than the length of the output, which keeps it comparable with BM_Parse.
    const Document document = Document::parse(html);
    for (auto _ : state) {
        std::string out = document.html_serialize();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SerializeDocument)->Unit(benchmark::kMillisecond);

// The real page, from the test fixtures (QUILLMARK_DOCS_PAGE names another file).
const std::string& docs_page() {
    static const std::string html = [] {
        const char* chosen = std::getenv("QUILLMARK_DOCS_PAGE");
        // Without the variable, the path is derived from where this source file was when compiled:
        // /src/bench/html_bench.cpp leads to /src/lib/tests/data/html/python_docs_csv.html. The
        // source tree must still be there at run time.
        const std::filesystem::path path =
            chosen != nullptr ? std::filesystem::path(chosen)
                              : std::filesystem::path(__FILE__).parent_path().parent_path() /
                                    "lib/tests/data/html/python_docs_csv.html";
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A missing file, an unreadable one and an empty one all end up as empty text here.
        // Stopping is better than reporting a meaningless speed for parsing nothing.
        if (text.str().empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::abort();
        }
        return text.str();
    }();
    return html;
}

// Stands in as the address of the page, also when another file is chosen. It must be a URL that
// url::parse accepts, because analyse_page dereferences the result without testing it.
constexpr std::string_view DOCS_URL = "https://docs.example.org/3.11/library/csv.html";

// Everything the page analysis reads from a parsed document, as the page pipeline runs it
// (the external-link check, which goes to the network, is left out).
std::size_t analyse_page(const Document& document) {
    namespace analyzers = sitelens::analyzers;
    namespace page = sitelens::page;
    // Within this function page means the namespace alias above, which hides the page() function
    // that returns the generated document.
    const auto page_url = *sitelens::url::parse(DOCS_URL);
    // A mixed sum of links, words and findings. Its value has no meaning of its own; it exists so
    // that the results are used and the work cannot be optimised away.
    std::size_t findings = 0;

    page::metadata::PageMetadata metadata;
    (void)metadata.extract(document, DOCS_URL);
    auto content = page::content::ContentData::create(true, true);
    (void)content.process(document, std::nullopt, sitelens::utils::content_extraction::default_exclude_selectors());
    page::resources::ResourceData resources(page_url);
    resources.document_url = page_url;
    (void)resources.extract(document);
    findings += resources.internal_links.size() + content.total_word_count;

    // The analyzers are created anew on each call, so their construction is part of the measured
    // time.
    analyzers::structured_data::StructuredDataAnalyzer structured_data;
    analyzers::link::LinkAnalyzer link;
    analyzers::content::ContentAnalyzer content_analyzer(300, 0.3, 5, 150);
    analyzers::url::URLAnalyzer url_analyzer(4, true, true, true);
    analyzers::metadata::MetadataAnalyzer metadata_analyzer;
    // The element type is spelled out because the five pointers have different types and a bare
    // braced list could not be deduced. An analyzer that returns an error adds nothing to the sum
    // and the others still run.
    for (analyzers::Analyzer* analyzer : std::initializer_list<analyzers::Analyzer*>{
             &structured_data, &link, &content_analyzer, &url_analyzer, &metadata_analyzer}) {
        if (auto found = analyzer->analyze(document, page_url)) findings += found->size();
    }
    return findings;
}

// The baseline for BM_DocsPageAnalysis: same page, same parse, no reads. The file is loaded before
// the loop, so disk access is not timed.
void BM_DocsPageParse(benchmark::State& state) {
    const std::string& html = docs_page();
    for (auto _ : state) {
        Document document = Document::parse(html);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_DocsPageParse)->Unit(benchmark::kMillisecond);

// Parse plus every read of the analysis: the difference to BM_DocsPageParse is the analysis.
void BM_DocsPageAnalysis(benchmark::State& state) {
    const std::string& html = docs_page();
    std::size_t findings = 0;
    for (auto _ : state) {
        // Parsed again on each pass, so the analysis always starts from a fresh document and
        // subtracting the baseline leaves its cost alone.
        const Document document = Document::parse(html);
        findings += analyse_page(document);
    }
    benchmark::DoNotOptimize(findings);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_DocsPageAnalysis)->Unit(benchmark::kMillisecond);

// Writes head, then piece count times, then tail. Whether the pieces become siblings or nest
// depends on the piece: "<p>x</p>" closes itself and gives a row of siblings, while "<div>" stays
// open, so three of them give three levels.
std::string repeated(std::string_view head, std::string_view piece, int count, std::string_view tail) {
    std::string out(head);
    for (int i = 0; i < count; ++i) out += piece;
    out += tail;
    return out;
}

// Hostile shapes: a selector whose sibling or descendant combinators would make a naive matcher
// look back over every earlier sibling or ancestor of every element.
void BM_HostileSiblings(benchmark::State& state) {
    // Each of the 10,000 paragraphs matches, since the heading precedes them all. A matcher that
    // walked back to the heading from each one would take 1 + 2 + ... + 10,000 steps, about 50
    // million per pass.
    const Document document = Document::parse(repeated("<body><h1>t</h1>", "<p>x</p>", 10000, ""));
    const Selector selector = Selector::must_parse("h1 ~ p");
    for (auto _ : state) benchmark::DoNotOptimize(document.select(selector).size());
}
BENCHMARK(BM_HostileSiblings)->Unit(benchmark::kMillisecond);

void BM_HostileNestedSiblings(benchmark::State& state) {
    // There is no x element, so nothing matches and no early success can end a search. Trying each
    // ancestor of each of the 4,000 nested divs would take about 8 million steps.
    const Document document = Document::parse(repeated("<body>", "<div>", 4000, ""));
    const Selector selector = Selector::must_parse("x ~ div div");
    for (auto _ : state) benchmark::DoNotOptimize(document.select(selector).size());
}
BENCHMARK(BM_HostileNestedSiblings)->Unit(benchmark::kMillisecond);

// Selector::matches on every element in turn, as an exclusion list or the fuzzer asks it.
void BM_HostileMatchesEach(benchmark::State& state) {
    // Each div except the outermost has another div above it, so 2,499 of the 2,500 match.
    const Document document = Document::parse(repeated("<body>", "<div>", 2500, ""));
    const Selector selector = Selector::must_parse("body div div");
    // Collected before the loop, so the time covers the matches calls and not the selection of the
    // elements.
    const auto all = document.select(Selector::must_parse("*"));
    for (auto _ : state) {
        std::size_t matched = 0;
        for (const auto& element : all) matched += selector.matches(element) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_HostileMatchesEach)->Unit(benchmark::kMillisecond);

void BM_HostileMatchesEachWithSiblings(benchmark::State& state) {
    // Here x does exist, beside the outermost div only. The 3,999 divs inside that one match, but
    // the sibling that proves it sits at the very top, so a plain upward search from the deepest
    // div would climb the whole chain to find it.
    const Document document = Document::parse(repeated("<body><x></x>", "<div>", 4000, ""));
    const Selector selector = Selector::must_parse("x ~ div div");
    const auto all = document.select(Selector::must_parse("*"));
    for (auto _ : state) {
        std::size_t matched = 0;
        for (const auto& element : all) matched += selector.matches(element) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_HostileMatchesEachWithSiblings)->Unit(benchmark::kMillisecond);

}  // namespace
