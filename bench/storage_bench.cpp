// Crawl store throughput: 10,000 pages with their two analyzer outputs inserted one statement at
// a time through one handle, as a crawl writes them, then listed back as a report reads them.
// Reports rows per second and the size of the database file (with its write-ahead log).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "sitelens/storage/crawl_database.h"

namespace {

using sitelens::storage::AnalyzerOutput;
using sitelens::storage::CrawlDatabase;
using sitelens::storage::CrawlMetadata;
using sitelens::storage::PageData;

constexpr int PAGES = 10'000;
constexpr const char* SESSION = "18c3f2a1b2-abc123";

std::filesystem::path fresh_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_storage_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

std::uintmax_t store_size(const std::filesystem::path& db) {
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(db.string() + suffix, ignored);
        if (!ignored) total += size;
    }
    return total;
}

// A page body and analysis of roughly the size a small site's pages have.
const std::string& sample_html() {
    static const std::string html = [] {
        std::string text = "<!doctype html><html><head><title>Sample page</title>"
                           "<meta name=\"description\" content=\"A page of the benchmark site\"></head><body>";
        for (int i = 0; i < 40; ++i)
            text += "<p>Paragraph " + std::to_string(i) + " with <a href=\"/link/" + std::to_string(i) +
                    "\">a link</a> and some text to make the body realistic.</p>";
        return text + "</body></html>";
    }();
    return html;
}

nlohmann::json sample_analysis(const std::string& url) {
    nlohmann::json warnings = nlohmann::json::array();
    for (int i = 0; i < 10; ++i)
        warnings.push_back({{"message", "Finding number " + std::to_string(i)},
                            {"key", "meta.sample"},
                            {"link", nullptr},
                            {"severity", "medium"}});
    return {{"url", url}, {"ttfb_millis", 42}, {"web_vitals_score", 87.5}, {"warnings", warnings}};
}

void fill(const CrawlDatabase& db, benchmark::State& state) {
    if (!db.insert_crawl_metadata(CrawlMetadata::create(SESSION, "https://bench.example/", "26.11.9", "{}")))
        state.SkipWithError("session insert failed");
    for (int i = 0; i < PAGES; ++i) {
        const std::string url = "https://bench.example/page/" + std::to_string(i);
        const auto page = db.insert_page(PageData::create(url, sample_html(), {}, {{"content-type", "text/html"}}, 200,
                                                          "{}", "26.11.9", std::nullopt, "[]", std::nullopt),
                                         std::string(SESSION));
        if (!page) return state.SkipWithError(page.error().message().c_str());
        auto analysis = sample_analysis(url);
        const auto warnings = analysis["warnings"];
        if (!db.insert_analyzer_output(AnalyzerOutput::create(*page, "complete_analysis", analysis)) ||
            !db.insert_analyzer_output(AnalyzerOutput::create(*page, "warnings", warnings)))
            return state.SkipWithError("analyzer output insert failed");
    }
}

void BM_InsertPagesWithOutputs(benchmark::State& state) {
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = fresh_folder();
        const auto path = folder / "crawl.db";
        auto db = CrawlDatabase::create(path.string());
        if (!db) return state.SkipWithError(db.error().message().c_str());
        state.ResumeTiming();
        fill(*db, state);
        state.PauseTiming();
        bytes = store_size(path);
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    // Each page is three rows: the page and its two outputs.
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * PAGES * 3, benchmark::Counter::kIsRate);
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_ListPagesWithOutputs(benchmark::State& state) {
    const auto folder = fresh_folder();
    const auto path = folder / "crawl.db";
    auto db = CrawlDatabase::create(path.string());
    if (!db) return state.SkipWithError(db.error().message().c_str());
    fill(*db, state);
    for (auto _ : state) {
        const auto pages = db->get_pages_by_session(SESSION);
        if (!pages || pages->size() != PAGES) return state.SkipWithError("listing failed");
        for (const auto& page : *pages) {
            const auto outputs = db->get_analyzer_outputs(*page.id);
            if (!outputs || outputs->size() != 2) return state.SkipWithError("outputs missing");
            benchmark::DoNotOptimize(outputs->front().output_data.data());
        }
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * PAGES * 3, benchmark::Counter::kIsRate);
    state.counters["file_bytes"] = static_cast<double>(store_size(path));
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_InsertPagesWithOutputs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListPagesWithOutputs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
