// CPU time and peak memory of one page file: parsed alone, or parsed and analysed as a crawl
// analyses a page (every analyzer that needs no network). One page per process, so the peak
// belongs to that page alone. scripts/markup_shapes runs it over generated hostile shapes.
//
//   markup_cost parse|analyse <file>
//
// Prints the page's bytes, the elements of its tree (parse only), CPU seconds and the peak
// resident memory (VmHWM) in KiB.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <sys/resource.h>

#include "sitelens/crawl_settings/crawler_config.h"
#include "sitelens/html/document.h"
#include "sitelens/html/selector.h"
#include "sitelens/page/page.h"

namespace {

long peak_kib() {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            value = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "parse" && mode != "analyse") {
        std::fprintf(stderr, "usage: markup_cost parse|analyse <file>\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "markup_cost: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string html(std::istreambuf_iterator<char>(in), {});
    const std::size_t bytes = html.size();

    const double started = cpu_seconds();
    std::size_t elements = 0;
    if (mode == "parse") {
        const auto document = sitelens::html::Document::parse(html);
        elements = document.select(sitelens::html::Selector::must_parse("*")).size();
    } else {
        auto config = std::make_shared<sitelens::crawler::crawler_state::CrawlerConfig>();
        config->disable_external_links = true;
        auto page = sitelens::page::Page::create("http://127.0.0.1/page", "http://127.0.0.1/", true, true, "utf-8",
                                                 std::move(config));
        if (!page) {
            std::fprintf(stderr, "markup_cost: %s\n", page.error().display().c_str());
            return 1;
        }
        page->certificate_lookup = [](std::string_view) -> sitelens::Result<std::optional<sitelens::analyzers::security::CertificateInfo>> {
            return std::nullopt;
        };
        if (!page->analyze(html).has_value()) {
            std::fprintf(stderr, "markup_cost: the analysis failed\n");
            return 1;
        }
    }
    const double cpu = cpu_seconds() - started;
    std::printf("bytes=%zu elements=%zu cpu_seconds=%.3f peak_kib=%ld\n", bytes, elements, cpu, peak_kib());
    return 0;
}
