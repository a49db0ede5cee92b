// Builds the site graph's data from the store, one page at a time.
#include "sitelens/output/generators/sitemap.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_reader.h"
#include "sitelens/output/generators/graph_page.h"
#include "sitelens/templates/template_registry.h"
#include "sitelens/url/url.h"

namespace sitelens::output::generators::sitemap {
namespace {

using nlohmann::ordered_json;

// Redirect hops followed from the start URL's node to the page the tree grows from.
constexpr int MAX_ROOT_REDIRECTS = 10;

ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json node_of(const storage::PageData& page) {
    ordered_json node;
    node["id"] = page.url;
    node["group"] = static_cast<std::uint64_t>(std::count(page.url.begin(), page.url.end(), '/'));
    node["status"] = page.status_code;
    node["url"] = page.url;
    node["title"] = optional_text(page.get_title());
    node["description"] = optional_text(page.get_description());
    node["image"] = optional_text(page.get_social_image());
    return node;
}

// The "internal_links" of a stored page record, when it is a list of texts.
std::optional<std::vector<std::string>> internal_links(const storage::AnalyzerOutput& output) {
    const auto record = sitelens::json::read_value(output.output_data);
    if (!record || !record->is_object()) return std::nullopt;
    const auto links = record->find("internal_links");
    if (links == record->end() || !links->is_array()) return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& link : *links) {
        if (!link.is_string()) return std::nullopt;
        urls.push_back(link.get<std::string>());
    }
    return urls;
}

}  // namespace

Result<std::string> SitemapGenerator::generate_html(const storage::CrawlDatabase& database,
                                                    std::string_view session_id) {
    const auto page_ids = database.get_page_ids_by_session(session_id);
    if (!page_ids) return tl::unexpected(page_ids.error());
    const auto metadata = database.get_crawl_metadata(session_id);
    if (!metadata) return tl::unexpected(metadata.error());
    if (!*metadata) return fail("Crawl metadata not found");
    const auto start = sitelens::url::parse((*metadata)->start_url);
    if (!start) return tl::unexpected(start.error());
    const auto start_host = start->host_str();

    // One node per distinct URL: the first stored row of a URL makes it and gives its links. The
    // tree grows from the start URL's node (or, when the start URL redirected, from where it led);
    // a start page that links to itself would otherwise lose the root rule to a page nothing
    // links to (a redirect's target, say).
    const auto start_href = start->href();
    std::optional<std::string> root;
    std::unordered_map<std::string, std::string> redirects;
    std::unordered_set<std::string> graph_urls;
    std::vector<std::pair<std::int64_t, std::string>> node_rows;
    GraphJson graph;
    for (const std::int64_t id : *page_ids) {
        const auto page = database.get_page(id);
        if (!page) return tl::unexpected(page.error());
        if (!*page) continue;
        const auto url = sitelens::url::parse((*page)->url);
        if (!url || !start_host) continue;
        const auto host = url->host_str();
        if (!host || *host != *start_host) continue;
        if (!graph_urls.insert((*page)->url).second) continue;
        node_rows.emplace_back(id, (*page)->url);
        graph.add_node(node_of(**page));
        if (!root && url->href() == start_href) root = (*page)->url;
        if ((*page)->redirected_to) redirects.emplace((*page)->url, *(*page)->redirected_to);
    }
    for (int hop = 0; root && hop < MAX_ROOT_REDIRECTS; ++hop) {
        const auto next = redirects.find(*root);
        if (next == redirects.end() || !graph_urls.contains(next->second)) break;
        root = next->second;
    }
    if (root) graph.set_root(*root);

    for (const auto& [id, source] : node_rows) {
        const auto outputs = database.get_analyzer_outputs(id);
        if (!outputs) return tl::unexpected(outputs.error());
        for (const auto& output : *outputs) {
            if (output.analyzer_name != "complete_analysis") continue;
            const auto targets = internal_links(output);
            if (!targets) continue;
            for (const auto& target : *targets) {
                if (!graph_urls.contains(target)) continue;
                ordered_json link;
                link["source"] = source;
                link["target"] = target;
                link["value"] = 1;
                graph.add_link(link);
            }
        }
    }

    const auto page_template = templates::resolve_in(templates::template_dir(), TEMPLATE_NAME);
    if (!page_template) return tl::unexpected(page_template.error());
    return substitute_json_data(*page_template, graph.take_text());
}

}  // namespace sitelens::output::generators::sitemap
