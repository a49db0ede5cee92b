// The report folder. One walk over the pages writes each page report and keeps only what the
// summary needs (its line and the keyword tables); the summary is rendered last.
#include "sitelens/output/generators/html/html_folder.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/output/generators/html/keyword_scores.h"
#include "sitelens/output/generators/html/page_report.h"
#include "sitelens/output/report_writer.h"
#include "sitelens/output/file_names.h"
#include "sitelens/templates/template_registry.h"
#include "sitelens/url/url.h"
#include "sitelens/utils/time.h"

namespace sitelens::output::generators::html {
namespace {

namespace fs = std::filesystem;
using templating::List;
using templating::Map;
using templating::Value;

// One line of the summary. The filename is held without ".html", the same stem that is passed to
// generate_page_html.
struct PageSummary {
    std::string url;
    std::string filename;
    std::uint64_t issues = 0;
};

// Judges success by the error code, not by the return value: create_directories returns false
// without an error when the folder already exists, and that case must pass.
Result<void> create_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(ec.message());
    return {};
}

std::string_view without_www(std::string_view host) {
    constexpr std::string_view www = "www.";
    return host.substr(0, www.size()) == www ? host.substr(www.size()) : host;
}

// The base domain's host: one leading "www." and a ":port" dropped.
std::string site_host(std::string_view base_domain) {
    std::string_view host = without_www(base_domain);
    // A bracketed IPv6 host has colons of its own, so it ends at "]": "[::1]:8080" gives "[::1]".
    // Without this branch the port cut below would turn "[::1]" into "[:".
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return std::string(host.substr(0, close == std::string_view::npos ? host.size() : close + 1));
    }
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos) host = host.substr(0, colon);
    return std::string(host);
}

Value summary_list(const std::vector<const PageSummary*>& pages) {
    List list;
    list.reserve(pages.size());
    for (const PageSummary* page : pages) {
        Map entry;
        entry.set("url", Value(page->url));
        entry.set("filename", Value(page->filename));
        entry.set("issues", Value(page->issues));
        list.emplace_back(std::move(entry));
    }
    return Value(std::move(list));
}

std::size_t slashes(const std::string& url) { return static_cast<std::size_t>(std::count(url.begin(), url.end(), '/')); }

}  // namespace

// Without a base domain every page passes. With one, a URL that does not parse or has no host is
// left out.
bool passes_site_filter(const std::string& page_url, const std::optional<std::string>& base_domain) {
    if (!base_domain) return true;
    const std::string site = site_host(*base_domain);
    const auto parsed = url::parse(page_url);
    if (!parsed) return false;
    const auto host_text = parsed->host_str();
    if (!host_text || host_text->empty()) return false;
    const std::string_view host = without_www(*host_text);
    if (host == site) return true;
    // The suffix must follow a dot: for "example.com", "shop.example.com" passes and
    // "myexample.com" does not. The size test comes first because it keeps the index of that dot
    // from wrapping below zero.
    return host.size() > site.size() && host.substr(host.size() - site.size()) == site &&
           host[host.size() - site.size() - 1] == '.';
}

Result<void> generate_html_folder(const PageList& pages, const std::string& output_dir,
                                  const std::optional<std::string>& base_domain,
                                  const std::optional<fs::path>& template_dir) {
    // The templates are obtained before any folder is made, so a template error leaves nothing on
    // disk.
    auto engine = templates::engine_for_in(template_dir, {"page.html", "page_file.html", "index_file.html"});
    if (!engine) return tl::unexpected(engine.error());
    const fs::path folder(output_dir);
    if (auto made = create_folder(folder); !made) return made;
    const fs::path pages_dir = folder / "pages";
    if (auto made = create_folder(pages_dir); !made) return made;

    constexpr std::string_view EXTENSION = ".html";
    UniqueFileNames names{std::string(EXTENSION)};
    SiteKeywordTables keywords;
    std::vector<PageSummary> summaries;
    std::uint64_t total_pages = 0;
    auto walked = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        // Counts every page walked, also those of other hosts that get no summary line.
        ++total_pages;
        const std::vector<nlohmann::json> records = parse_page_records(entry.outputs);
        std::string file_name = names.name_for(entry.page.url);
        // The extension is cut off again because generate_page_html appends it itself and the
        // summary stores the bare stem.
        file_name.resize(file_name.size() - EXTENSION.size());
        if (auto written = generate_page_html(*engine, pages_dir.string(), file_name, entry.page, entry.outputs, records);
            !written)
            return written;
        // These pointers reach into `records`, which lives for this one callback. The keyword
        // tables copy the phrase texts they keep, so nothing points at the records afterwards.
        std::vector<const nlohmann::json*> record_pointers;
        for (const auto& record : records) record_pointers.push_back(&record);
        // Runs before the site filter, so the keyword ranking covers pages of other hosts too.
        keywords.add_page(record_pointers);
        if (passes_site_filter(entry.page.url, base_domain))
            summaries.push_back({entry.page.url, file_name, count_warnings(entry.outputs)});
        return {};
    });
    if (!walked) return walked;

    // Pointers into `summaries` are sound from here on, since the walk is over and the vector no
    // longer grows.
    std::vector<const PageSummary*> by_issues;
    by_issues.reserve(summaries.size());
    for (const auto& summary : summaries) by_issues.push_back(&summary);
    // Most issues first; the stable sort leaves pages with equal counts in walk order.
    std::stable_sort(by_issues.begin(), by_issues.end(),
                     [](const PageSummary* a, const PageSummary* b) { return a->issues > b->issues; });
    std::vector<const PageSummary*> top(by_issues.begin(), by_issues.begin() + std::min<std::size_t>(10, by_issues.size()));
    std::vector<const PageSummary*> by_depth = by_issues;
    // Shallow pages first, then by URL text, so the listing does not depend on the crawl order.
    std::stable_sort(by_depth.begin(), by_depth.end(), [](const PageSummary* a, const PageSummary* b) {
        const auto da = slashes(a->url), db = slashes(b->url);
        return da != db ? da < db : a->url < b->url;
    });
    std::uint64_t total_issues = 0;
    for (const auto& summary : summaries) total_issues += summary.issues;

    Map context;
    context.set("date", Value(time::local_timestamp()));
    // All walked pages, while the issue figures cover the site's pages only. With 12 pages walked,
    // 10 of them on the site and 25 issues among those, the summary gets 12, 25 and an average of
    // 2.5.
    context.set("total_pages", Value(total_pages));
    context.set("total_issues", Value(total_issues));
    // The average is over the pages the summary counts, the same pages as the total.
    context.set("avg_issues", Value(summaries.empty() ? 0.0
                                                      : static_cast<double>(total_issues) /
                                                            static_cast<double>(summaries.size())));
    context.set("top_pages", summary_list(top));
    context.set("sorted_pages", summary_list(by_depth));
    context.set("keyword_analysis", keyword_rows(keywords.ranking()));
    const auto index = engine->render("index_file.html", Value(std::move(context)));
    if (!index) return tl::unexpected(index.error());
    // Reached only after the walk has succeeded, so a failed page report returns before the index
    // is written.
    return write_new_file((folder / "index.html").string(), [&](ReportWriter& writer) { return writer.write(*index); });
}

}  // namespace sitelens::output::generators::html
