// Fuzzes what the analyzers read out of page markup beyond the HTML parser: microdata and RDFa
// items with their nesting, JSON-LD scripts, meta tags, and the links named by onclick handlers.
// The input is a page (repaired to UTF-8 as the crawl does); the analyzers must end on any page and
// every text they produce must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sitelens/analyzers/link/link_analyzer.h"
#include "sitelens/analyzers/metadata/metadata_analyzer.h"
#include "sitelens/analyzers/structured_data/structured_data_analyzer.h"
#include "sitelens/html/document.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/utf8.h"

namespace {

void check_texts(const char* analyzer, const sitelens::Result<std::vector<sitelens::page::output::WarningOutput>>& found) {
    if (!found) return;
    for (const auto& warning : *found) {
        if (sitelens::utf8::is_valid(warning.message)) continue;
        std::fprintf(stderr, "markup_fuzz: %s finding is not UTF-8\n", analyzer);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html = sitelens::utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    static const auto PAGE_URL = *sitelens::url::parse("https://www.example.com/dir/page.html?q=1");
    const auto document = sitelens::html::Document::parse(html);

    sitelens::analyzers::structured_data::StructuredDataAnalyzer structured;
    check_texts("structured data", structured.analyze(document, PAGE_URL));
    const std::string items = sitelens::json::dump(sitelens::analyzers::structured_data::to_ordered_json(structured.get_analysis_result()));
    if (!sitelens::utf8::is_valid(items)) std::abort();

    sitelens::analyzers::link::LinkAnalyzer links;
    check_texts("link", links.analyze(document, PAGE_URL));
    for (const auto& link : links.links()) {
        if (!sitelens::utf8::is_valid(link.url) || !sitelens::utf8::is_valid(link.anchor_text)) std::abort();
    }

    sitelens::analyzers::metadata::MetadataAnalyzer metadata;
    check_texts("metadata", metadata.analyze(document, PAGE_URL));
    return 0;
}
