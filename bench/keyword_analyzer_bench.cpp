// Keyword n-gram throughput on page-sized input: plain article text (the semantic step's main
// content), a parsed page with headings, navigation, scripts and code (the per-page step), and the
// real 96 KB documentation page page_bench analyses, whose phrases are mostly distinct. Reports
// bytes per second of input text or markup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sitelens/html/document.h"
#include "sitelens/semantic/keyword_analyzer.h"

namespace {

// Mixed on purpose: plain words, a URL, an email address, a bare host name, accented Latin,
// Japanese without spaces, and digits with hyphens, a percent sign and an underscore. Each entry
// ends in a space, so joined sentences never fuse two words.
const char* const SENTENCES[] = {
    "Keyword research helps you find the search terms your audience actually uses. ",
    "Visit https://www.example.com/blog/keyword-research?utm_source=newsletter for the full guide. ",
    "Questions? Write to support@example.com or see docs.example.org for details. ",
    "Stra\u00dfenbahn fahrpl\u00e4ne, caf\u00e9 cr\u00e8me and na\u00efve r\u00e9sum\u00e9s are all words too. ",
    "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3082\u542b\u307e\u308c\u307e\u3059\u3002 ",
    "In 2024 the crawl-budget of large e-commerce sites grew by 35% (see table_3). ",
};

// Appends whole sentences until the size is reached, so no UTF-8 sequence is cut and the text may
// overshoot by less than one sentence. Zero gives an empty string.
std::string article(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) text += SENTENCES[i % std::size(SENTENCES)];
    return text;
}

std::string page(std::size_t bytes) {
    std::string markup = "<!DOCTYPE html><html><head><title>Guide</title><style>body{margin:0}</style></head><body>"
                         "<nav><a href=/>Home</a> <a href=/blog>Blog</a></nav>";
    // The size is checked before each section and the closing tags come after the loop, so the
    // page ends somewhat larger than asked. The section number keeps the headings distinct.
    for (std::size_t i = 0; markup.size() < bytes; ++i) {
        markup += "<h2>Section " + std::to_string(i) + " keyword tools</h2><p>";
        markup += SENTENCES[i % std::size(SENTENCES)];
        markup += "<a href=\"/x\">internal link</a> <strong>important phrase</strong></p>";
        // Every fifth section carries a script and a code block. With six sentences in rotation,
        // sections 0, 5, 10, 15, 20 and 25 pair them with sentences 0, 5, 4, 3, 2 and 1, so each
        // sentence gets its turn.
        if (i % 5 == 0) markup += "<script>var tracking = {id: 42, page: 'guide'};</script><pre><code>npm install</code></pre>";
    }
    return markup + "</body></html>";
}

void BM_AnalyzeText(benchmark::State& state) {
    const std::string text = article(static_cast<std::size_t>(state.range(0)));
    const sitelens::semantic::KeywordAnalyzer analyzer;
    for (auto _ : state) benchmark::DoNotOptimize(analyzer.analyze(text));
    // Uses the real length, not the requested one, because article() overshoots.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AnalyzeText)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_AnalyzeHtml(benchmark::State& state) {
    const std::string markup = page(static_cast<std::size_t>(state.range(0)));
    // Parsed once outside the loop, so the time covers analyze_html alone, although the rate is
    // given per byte of markup.
    const auto document = sitelens::html::Document::parse(markup);
    const sitelens::semantic::KeywordAnalyzer analyzer;
    for (auto _ : state) benchmark::DoNotOptimize(analyzer.analyze_html(document));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(markup.size()));
}
BENCHMARK(BM_AnalyzeHtml)->Arg(50'000)->Arg(500'000)->Unit(benchmark::kMillisecond);

void BM_AnalyzeDocsHtml(benchmark::State& state) {
    const std::string path = std::string(QM_BENCH_DATA_DIR) + "/python_docs_csv.html";
    std::ifstream in(path, std::ios::binary);
    // A missing file ends the whole process, so no figure is reported for an empty page.
    if (!in) {
        std::fprintf(stderr, "keyword_analyzer_bench: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    const std::string markup{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto document = sitelens::html::Document::parse(markup);
    const sitelens::semantic::KeywordAnalyzer analyzer;
    for (auto _ : state) benchmark::DoNotOptimize(analyzer.analyze_html(document));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(markup.size()));
    // One more run after the timed loop, to count entries without adding to the measured time.
    const auto counted = analyzer.analyze_html(document);
    state.counters["phrases"] =
        static_cast<double>(counted.ngrams_1.size() + counted.ngrams_2.size() + counted.ngrams_3.size());
}
BENCHMARK(BM_AnalyzeDocsHtml)->Unit(benchmark::kMillisecond);

}  // namespace
