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

// Elements of a pretty array at depth 1 of the file, each printed on its own and indented to its
// place: the same text as printing the whole graph, without the whole graph as a JSON tree.
class PrettyArray {
public:
    void add(const ordered_json& element) {
        text_ += text_.empty() ? "[\n    " : ",\n    ";
        for (const char c : sitelens::json::dump(element, sitelens::json::Style::Pretty)) {
            text_ += c;
            // Strings have their line breaks escaped, so every one here separates members.
            if (c == '\n') text_ += "    ";
        }
    }
    std::string take() { return text_.empty() ? "[]" : std::move(text_) + "\n  ]"; }

private:
    std::string text_;
};

std::uint64_t slash_count(std::string_view url) { return static_cast<std::uint64_t>(std::count(url.begin(), url.end(), '/')); }

}  // namespace

Result<std::string> generate_force_directed_graph(const PageList& pages) {
    std::unordered_set<std::string> crawled;
    auto collected = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        crawled.insert(entry.page.url);
        return {};
    });
    if (!collected) return tl::unexpected(collected.error());

    PrettyArray nodes;
    PrettyArray links;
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
            links.add(link);
        }
        ordered_json node;
        node["id"] = source;
        node["group"] = slash_count(source);
        node["radius"] = f32_value(5.0f + static_cast<float>(std::min(targets.size(), MAX_RADIUS_TARGETS)));
        nodes.add(node);
        return {};
    });
    if (!walked) return tl::unexpected(walked.error());
    return "{\n  \"nodes\": " + nodes.take() + ",\n  \"links\": " + links.take() + "\n}";
}

}  // namespace sitelens::output::generators::visualizations
