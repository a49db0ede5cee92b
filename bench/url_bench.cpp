// URL parsing throughput over the kind of links a crawl meets: absolute page, asset and tracking
// URLs, and the relative references of a page's anchors resolved against its URL.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sitelens/url/url.h"

namespace {

const std::vector<std::string> ABSOLUTE = {
    "https://www.example.com/",
    "https://www.example.com/blog/2024/05/how-to-write-a-crawler/",
    "https://www.example.com/products/widget-3000?color=blue&size=xl&utm_source=newsletter&utm_medium=email",
    "http://example.org/index.php?id=42&lang=en#comments",
    "https://cdn.example-static.net/assets/v3/css/main.min.css?v=1a2b3c4d",
    "https://images.example-static.net/uploads/2023/11/hero-banner-1920x1080.jpg",
    "https://shop.example.co.uk/Category/Sub-Category/Item%20Name.html",
    "https://www.example.com:8443/admin/login?next=%2Fdashboard",
    "https://user:secret@intranet.example.com/reports/q3.pdf",
    "https://b\xC3\xBC" "cher.example/katalog/neu",
    "http://192.168.1.20:8080/status",
    "https://[2001:db8::1]/api/v1/items",
    "mailto:info@example.com?subject=Hello",
    "tel:+15551234567",
    "javascript:void(0)",
    "https://www.example.com/search?q=red+shoes&page=2&sort=price_asc&filter%5Bbrand%5D=acme",
};

const std::vector<std::string> RELATIVE = {
    "/", "/about-us", "/blog/", "contact.html", "../index.html", "./images/logo.png",
    "/products/widget-3000?color=red", "?page=3", "#top", "//cdn.example-static.net/js/app.js",
    "/search?q=caf%C3%A9", "../../docs/guide/getting-started.html#install", "team/jane-doe",
    "/wp-content/uploads/2022/01/photo.jpeg", "page/2/",
};

std::size_t total_bytes(const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    return bytes;
}

void BM_ParseAbsolute(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : ABSOLUTE) benchmark::DoNotOptimize(sitelens::url::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(ABSOLUTE)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ABSOLUTE.size()));
}
BENCHMARK(BM_ParseAbsolute);

void BM_JoinRelative(benchmark::State& state) {
    const auto page = sitelens::url::parse("https://www.example.com/blog/2024/05/how-to-write-a-crawler/?ref=home");
    for (auto _ : state) {
        for (const auto& text : RELATIVE) benchmark::DoNotOptimize(page->join(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(RELATIVE)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * RELATIVE.size()));
}
BENCHMARK(BM_JoinRelative);

// A page's links as a crawl sees them: mostly relative, some absolute, all against the page.
void BM_PageLinkMix(benchmark::State& state) {
    const auto page = sitelens::url::parse("https://www.example.com/blog/2024/05/how-to-write-a-crawler/");
    std::vector<std::string> links;
    for (std::size_t i = 0; i < RELATIVE.size() || i < ABSOLUTE.size(); ++i) {
        if (i < RELATIVE.size()) links.push_back(RELATIVE[i]);
        if (i < RELATIVE.size()) links.push_back(RELATIVE[RELATIVE.size() - 1 - i]);
        if (i < ABSOLUTE.size()) links.push_back(ABSOLUTE[i]);
    }
    for (auto _ : state) {
        for (const auto& text : links) benchmark::DoNotOptimize(sitelens::url::parse(text, &*page));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(links)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * links.size()));
}
BENCHMARK(BM_PageLinkMix);

}  // namespace
