// Per-page analysis cost: the whole page pipeline (parse, extraction, n-grams, the analyzers of the
// full audit profile with every technical audit on, external links off) on a real 96 KB
// documentation page and on a page of the crawl benchmark's generated site. The figures read as
// ms per page. The BM_Audit rows run one technical audit alone on the already parsed (and indexed)
// page; their share_pct counter is that audit's time as a share of the whole pipeline's. The
// BM_Record rows add what the crawl does with an analysed page before the store: its record and
// the two stored texts. allocs_per_page counts every malloc, calloc and realloc of one run.
#include <benchmark/benchmark.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "sitelens/analyzers/accessibility/accessibility_analyzer.h"
#include "sitelens/analyzers/css/css_analyzer.h"
#include "sitelens/analyzers/internationalization/internationalization_analyzer.h"
#include "sitelens/analyzers/javascript/javascript_analyzer.h"
#include "sitelens/analyzers/mobile/mobile_analyzer.h"
#include "sitelens/analyzers/performance/performance_analyzer.h"
#include "sitelens/analyzers/security/security_analyzer.h"
#include "sitelens/analyzers/web_vitals/web_vitals_analyzer.h"
#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/html/document.h"
#include "sitelens/html/element_index.h"
#include "sitelens/page/formatters/json.h"
#include "sitelens/page/output/page_output.h"
#include "sitelens/page/page.h"
#include "sitelens/url/url.h"
#include "site_generator.h"

// Every allocation of the process passes here, the parser's own included.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {
std::atomic<std::uint64_t> allocations{0};
}

extern "C" void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

namespace {

// The only place that touches the page API: a fresh page per run, as the crawl makes one per URL.
// With `record`, the page is then turned into the texts the crawl stores for it.
bool analyze_page(const std::string& url, const std::string& origin, const std::string& html, bool record = false) {
    static const auto config = [] {
        auto made = std::make_shared<sitelens::crawler::crawler_state::CrawlerConfig>();
        made->disable_external_links = true;
        return std::shared_ptr<const sitelens::crawler::crawler_state::CrawlerConfig>(std::move(made));
    }();
    auto page = sitelens::page::Page::create(url, origin, true, true, "utf-8", config);
    if (!page || !page->analyze(html).has_value()) return false;
    if (record) {
        page->release_buffers();
        const auto output = page->take_output();
        std::string complete = sitelens::page::formatters::json::to_sorted_text(output);
        std::string listed = sitelens::page::formatters::json::warnings_sorted_text(output.warnings);
        benchmark::DoNotOptimize(complete);
        benchmark::DoNotOptimize(listed);
    }
    return true;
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

void run(benchmark::State& state, const std::string& url, const std::string& origin, const std::string& html,
         bool record = false) {
    const std::uint64_t allocated_before = allocations.load();
    for (auto _ : state) {
        if (!analyze_page(url, origin, html, record)) {
            state.SkipWithError("analysis failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
    state.counters["page_bytes"] = static_cast<double>(html.size());
    state.counters["allocs_per_page"] =
        static_cast<double>(allocations.load() - allocated_before) / static_cast<double>(state.iterations());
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

void BM_RecordDocsPage(benchmark::State& state) {
    static const std::string html = docs_page();
    run(state, "http://127.0.0.1:8080/library/csv.html", "http://127.0.0.1:8080", html, true);
}
BENCHMARK(BM_RecordDocsPage)->Unit(benchmark::kMillisecond);

struct Sample {
    std::string url;
    std::string origin;
    std::string html;
};

const Sample& sample(bool docs) {
    static const Sample docs_sample{"http://127.0.0.1:8080/library/csv.html", "http://127.0.0.1:8080", docs_page()};
    static const Sample generated = [] {
        const std::string origin = "http://127.0.0.1:8080";
        const bench::Site site(bench::SiteOptions{});
        return Sample{origin + site.pages()[1234].path, origin, site.page_html(1234, origin)};
    }();
    return docs ? docs_sample : generated;
}

// The whole pipeline's mean time per page, measured once per sample.
double pipeline_ms(bool docs) {
    static double cached[2] = {0, 0};
    double& slot = cached[docs ? 1 : 0];
    if (slot == 0) {
        const auto& s = sample(docs);
        constexpr int RUNS = 20;
        analyze_page(s.url, s.origin, s.html);  // warm: tables and patterns built once
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < RUNS; ++i) analyze_page(s.url, s.origin, s.html);
        slot = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / RUNS;
    }
    return slot;
}

template <class Analyzer>
void BM_Audit(benchmark::State& state, bool docs) {
    const auto& s = sample(docs);
    const auto document = sitelens::html::Document::parse(s.html);
    (void)document.index();
    const auto url = sitelens::url::parse(s.url);
    const double whole = pipeline_ms(docs);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Analyzer analyzer;
        benchmark::DoNotOptimize(analyzer.analyze(document, *url));
    }
    const double each =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["share_pct"] = 100.0 * each / whole;
    state.counters["pipeline_ms"] = whole;
}

namespace audits = sitelens::analyzers;
#define QM_AUDIT_BENCH(name, type)                                                                  \
    void BM_Audit_##name(benchmark::State& state, bool docs) { BM_Audit<type>(state, docs); }      \
    BENCHMARK_CAPTURE(BM_Audit_##name, docs, true)->Unit(benchmark::kMillisecond);                  \
    BENCHMARK_CAPTURE(BM_Audit_##name, generated, false)->Unit(benchmark::kMillisecond)
QM_AUDIT_BENCH(web_vitals, audits::web_vitals::WebVitalsAnalyzer);
QM_AUDIT_BENCH(mobile, audits::mobile::MobileAnalyzer);
QM_AUDIT_BENCH(performance, audits::performance::PerformanceAnalyzer);
QM_AUDIT_BENCH(css, audits::css::CSSAnalyzer);
QM_AUDIT_BENCH(accessibility, audits::accessibility::AccessibilityAnalyzer);
QM_AUDIT_BENCH(internationalization, audits::internationalization::InternationalizationAnalyzer);
QM_AUDIT_BENCH(security, audits::security::SecurityAnalyzer);
QM_AUDIT_BENCH(javascript, audits::javascript::JavaScriptAnalyzer);

}  // namespace
