// The link graph of the crawled pages. The whole graph is the file, so it is held; the pages are
// read twice, first for the set of crawled URLs, then for each page's links.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_reader.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/output/generators/visualizations/visualizations.h"
#include "sitelens/output/json_numbers.h"

namespace sitelens::output::generators::visualizations {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t MAX_RADIUS_TARGETS = 20;

// The stored outgoing links, when they are a JSON array; texts only.
std::vector<std::string> outgoing_links(const storage::PageData& page) {
    std::vector<std::string> links;
    if (!page.outgoing_links) return links;
    const auto value = sitelens::json::read_value(*page.outgoing_links);
    if (!value || !value->is_array()) return links;
    for (const auto& element : *value) {
        // A list with anything but texts in it is not the stored link list.
        if (!element.is_string()) return {};
        links.push_back(element.get<std::string>());
    }
    return links;
}

std::uint64_t slash_count(std::string_view url) { return static_cast<std::uint64_t>(std::count(url.begin(), url.end(), '/')); }

}  // namespace

Result<std::string> generate_force_directed_graph(const PageList& pages) {
    std::unordered_set<std::string> crawled;
    auto collected = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        crawled.insert(entry.page.url);
        return {};
    });
    if (!collected) return tl::unexpected(collected.error());

    ordered_json nodes = ordered_json::array();
    ordered_json links = ordered_json::array();
    auto walked = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        const std::string& source = entry.page.url;
        // Targets in the order first met, so the file does not depend on hashing.
        std::vector<std::string> targets;
        std::unordered_map<std::string, float> weights;
        for (auto& link : outgoing_links(entry.page)) {
            if (link == source || !crawled.contains(link)) continue;
            auto [weight, inserted] = weights.try_emplace(link, 0.0f);
            if (inserted) targets.push_back(link);
            weight->second += 1.0f;
        }
        for (const auto& target : targets) {
            ordered_json link;
            link["source"] = source;
            link["target"] = target;
            link["value"] = f32_value(weights[target]);
            links.push_back(std::move(link));
        }
        ordered_json node;
        node["id"] = source;
        node["group"] = slash_count(source);
        node["radius"] = f32_value(5.0f + static_cast<float>(std::min(targets.size(), MAX_RADIUS_TARGETS)));
        nodes.push_back(std::move(node));
        return {};
    });
    if (!walked) return tl::unexpected(walked.error());
    ordered_json graph;
    graph["nodes"] = std::move(nodes);
    graph["links"] = std::move(links);
    return sitelens::json::dump(graph, sitelens::json::Style::Pretty);
}

}  // namespace sitelens::output::generators::visualizations
