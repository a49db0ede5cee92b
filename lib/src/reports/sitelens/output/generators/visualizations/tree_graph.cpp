// The pages arranged by URL path: one node per path segment, hosts, queries and fragments
// ignored, so pages of several hosts share one tree.
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"
#include "sitelens/output/generators/visualizations/visualizations.h"
#include "sitelens/url/url.h"

namespace sitelens::output::generators::visualizations {
namespace {

using nlohmann::ordered_json;

// Each node owns its children through children, while by_name holds plain pointers to the same
// nodes for lookup by segment. The nodes live on the heap, so those pointers stay valid when the
// vector grows.
struct TreeNode {
    std::string name;
    std::string path;
    std::vector<std::unique_ptr<TreeNode>> children;  // in the order first created
    std::unordered_map<std::string, TreeNode*> by_name;
    // Set only where some page's path ends; a node that merely lies on the way to a deeper page
    // keeps it absent.
    std::optional<std::string> url;
    std::uint64_t size = 0;
};

void insert_node(TreeNode& root, const std::vector<std::string_view>& segments, const std::string& url) {
    TreeNode* node = &root;
    for (const auto segment : segments) {
        const std::string name(segment);
        auto found = node->by_name.find(name);
        if (found == node->by_name.end()) {
            auto child = std::make_unique<TreeNode>();
            child->name = name;
            // The root's path already ends in a slash, so "blog" below it becomes "/blog", and
            // "post" below that becomes "/blog/post".
            child->path = node->path.ends_with('/') ? node->path + name : node->path + "/" + name;
            // The raw pointer has to be taken before the child is moved into children, since the
            // moved-from unique_ptr is null.
            found = node->by_name.emplace(name, child.get()).first;
            node->children.push_back(std::move(child));
        }
        node = found->second;
    }
    // Pages with the same segments share a node and the last one walked wins: "/a?x=1" followed by
    // "/a/" leaves the URL of "/a/".
    node->url = url;
}

// Counts the nodes with a URL at or below this one, children first. With pages "/a" and "/a/b", b
// gets 1 and a gets 2.
std::uint64_t calculate_size(TreeNode& node) {
    node.size = node.url ? 1 : 0;
    for (auto& child : node.children) node.size += calculate_size(*child);
    return node.size;
}

ordered_json to_json(const TreeNode& node) {
    ordered_json object;
    object["name"] = node.name;
    object["path"] = node.path;
    if (!node.children.empty()) {
        ordered_json children = ordered_json::array();
        for (const auto& child : node.children) children.push_back(to_json(*child));
        object["children"] = std::move(children);
    }
    if (node.url) object["url"] = *node.url;
    object["size"] = node.size;
    return object;
}

}  // namespace

Result<std::string> generate_tree_graph(const PageList& pages) {
    TreeNode root;
    root.name = "root";
    root.path = "/";
    auto walked = pages.for_each([&](const PageEntry& entry) -> Result<void> {
        const auto url = sitelens::url::parse(entry.page.url);
        // A URL that does not parse is left out of the tree without failing the report.
        if (!url) return {};
        std::vector<std::string_view> segments;
        if (const auto all = url->path_segments())
            for (const auto segment : *all)
                if (!segment.empty()) segments.push_back(segment);
        insert_node(root, segments, entry.page.url);
        return {};
    });
    if (!walked) return tl::unexpected(walked.error());
    // Must run before to_json, which only copies the stored sizes.
    calculate_size(root);
    return sitelens::json::dump(to_json(root), sitelens::json::Style::Pretty);
}

}  // namespace sitelens::output::generators::visualizations
