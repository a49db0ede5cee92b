// Per-page analysis cost: the whole page pipeline (parse, extraction, n-grams, the analyzers of the
// full audit profile, external links off) on a real 96 KB documentation page and on a page of the
// crawl benchmark's generated site. The figures read as ms per page (--benchmark_time_unit=ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/page/page.h"
#include "site_generator.h"

namespace {

// The only place that touches the page API: a fresh page per run, as the crawl makes one per URL.
bool analyze_page(const std::string& url, const std::string& origin, const std::string& html) {
    static const auto config = [] {
        auto made = std::make_shared<sitelens::crawler::crawler_state::CrawlerConfig>();
        made->disable_external_links = true;
        return std::shared_ptr<const sitelens::crawler::crawler_state::CrawlerConfig>(std::move(made));
    }();
    auto page = sitelens::page::Page::create(url, origin, true, true, "utf-8", config);
    return page && page->analyze(html).has_value();
}

std::string docs_page() {
    const std::string path = std::string(QM_BENCH_DATA_DIR) + "/python_docs_csv.html";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "page_bench: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(benchmark::State& state, const std::string& url, const std::string& origin, const std::string& html) {
    for (auto _ : state) {
        if (!analyze_page(url, origin, html)) {
            state.SkipWithError("analysis failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
    state.counters["page_bytes"] = static_cast<double>(html.size());
}

void BM_AnalyzeDocsPage(benchmark::State& state) {
    static const std::string html = docs_page();
    run(state, "http://127.0.0.1:8080/library/csv.html", "http://127.0.0.1:8080", html);
}
BENCHMARK(BM_AnalyzeDocsPage)->Unit(benchmark::kMillisecond);

// An article of the 5,000-page site the crawl benchmark generates (seed 1), as served there.
void BM_AnalyzeGeneratedPage(benchmark::State& state) {
    static const std::string origin = "http://127.0.0.1:8080";
    static const bench::Site site(bench::SiteOptions{});
    static const std::size_t id = 1234;
    static const std::string html = site.page_html(id, origin);
    run(state, origin + site.pages()[id].path, origin, html);
}
BENCHMARK(BM_AnalyzeGeneratedPage)->Unit(benchmark::kMillisecond);

}  // namespace
