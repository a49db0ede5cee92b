// Sentence-embedding throughput at the published model's shapes (12 layers, hidden 384, 12 heads,
// intermediate 1536, 128 positions) with random weights generated once into a temporary file:
// embeddings per second on one thread, with OpenBLAS on every core, and with one generator per
// core. Memory figures (resident set after loading and after embedding, peak) are reported as
// counters: the weights are mapped, so only the pages a pass touches become resident.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sitelens/semantic/embedding_generator.h"
#include "support/tiny_model.h"

namespace {

using sitelens::semantic::EmbeddingGenerator;

// Kilobytes of a /proc/self/status field ("VmRSS", "VmHWM").
double status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
    }
    return 0;
}

struct Model {
    std::filesystem::path dir;
    std::filesystem::path weights;
    double rss_before_kb = 0;
    double rss_loaded_kb = 0;

    Model() {
        dir = std::filesystem::temp_directory_path() / ("qm_embedding_bench_" + std::to_string(::getpid()));
        weights = test_support::write_tiny_model(dir, test_support::TinyModelShape::published());
    }
    ~Model() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Model& model() {
    static Model instance;
    return instance;
}

// A page-like text of well over 126 word pieces, so every position holds a real token.
const std::string& text() {
    static const std::string sample = [] {
        std::string t;
        while (t.size() < 2000) {
            t += "Search engines read the main text of every page, follow its links and compare pages by meaning. ";
        }
        return t;
    }();
    return sample;
}

EmbeddingGenerator load() {
    auto generator = EmbeddingGenerator::load(model().weights);
    if (!generator) {
        std::fprintf(stderr, "%s\n", generator.error().display().c_str());
        std::abort();
    }
    return std::move(*generator);
}

void report_memory(benchmark::State& state) {
    state.counters["rss_before_load_MB"] = model().rss_before_kb / 1024.0;
    state.counters["rss_after_load_MB"] = model().rss_loaded_kb / 1024.0;
    state.counters["rss_now_MB"] = status_kb("VmRSS") / 1024.0;
    state.counters["peak_rss_MB"] = status_kb("VmHWM") / 1024.0;
}

const EmbeddingGenerator& shared_generator() {
    static const EmbeddingGenerator generator = [] {
        model().rss_before_kb = status_kb("VmRSS");
        auto g = load();
        model().rss_loaded_kb = status_kb("VmRSS");
        return g;
    }();
    return generator;
}

void run(benchmark::State& state, const EmbeddingGenerator& generator) {
    for (auto _ : state) {
        auto vector = generator.embed(text());
        benchmark::DoNotOptimize(vector);
    }
    state.SetItemsProcessed(state.iterations());
}

// One generator, OpenBLAS on one thread.
void BM_EmbedSingleThread(benchmark::State& state) {
    const auto& generator = shared_generator();
    openblas_set_num_threads(1);
    run(state, generator);
    report_memory(state);
}
BENCHMARK(BM_EmbedSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// One generator (one forward pass at a time), OpenBLAS on every core.
void BM_EmbedOneGeneratorAllCores(benchmark::State& state) {
    const auto& generator = shared_generator();
    openblas_set_num_threads(static_cast<int>(std::thread::hardware_concurrency()));
    run(state, generator);
    openblas_set_num_threads(1);
    report_memory(state);
}
BENCHMARK(BM_EmbedOneGeneratorAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

// A generator per thread (each maps the same file), OpenBLAS on one thread each.
void BM_EmbedGeneratorPerCore(benchmark::State& state) {
    static std::once_flag once;
    static std::vector<std::unique_ptr<EmbeddingGenerator>> generators;
    std::call_once(once, [&state] {
        shared_generator();
        openblas_set_num_threads(1);
        for (int i = 0; i < state.threads(); ++i) generators.push_back(std::make_unique<EmbeddingGenerator>(load()));
    });
    run(state, *generators[static_cast<std::size_t>(state.thread_index())]);
    if (state.thread_index() == 0) report_memory(state);
}
BENCHMARK(BM_EmbedGeneratorPerCore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(static_cast<int>(std::thread::hardware_concurrency()));

}  // namespace
