// Similarity links, clusters by depth-first search over the links, and the page text.
#include "sitelens/output/generators/topic_cluster.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelens/output/generators/graph_page.h"
#include "sitelens/output/json_numbers.h"
#include "sitelens/templates/template_registry.h"

namespace sitelens::output::generators::topic_cluster {
namespace {

using nlohmann::ordered_json;

// Counts every hit, including the page itself, which search does not leave out, so a page is
// compared for links with fewer than 500 others.
constexpr std::size_t SEARCH_LIMIT = 500;
// The comparison is strict: a score of exactly this value makes no link.
constexpr float LINK_THRESHOLD = 0.35f;

// Sequential single-precision sums, as the store's similarity search computes them.
float norm_of(const std::vector<float>& vector) {
    float sum = 0.0f;
    for (const float value : vector) sum += value * value;
    return std::sqrt(sum);
}

// Takes the norms ready-made so that each is computed once per page and not once per pair. Vectors
// of different length, empty vectors and zero norms score 0, which is below the link threshold.
// For (3,4) and (4,3) the dot product is 24 and both norms are 5, giving 24 / 25 = 0.96.
float cosine(const std::vector<float>& a, float norm_a, const std::vector<float>& b, float norm_b) {
    if (a.size() != b.size() || a.empty() || norm_a == 0.0f || norm_b == 0.0f) return 0.0f;
    float dot = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
    const float score = dot / (norm_a * norm_b);
    // Sums that overflow would give NaN, which has no place in an order.
    return std::isfinite(score) ? score : 0.0f;
}

struct Hit {
    // Position in the `pages` vector given to search, which must not be reordered while hits are
    // in use.
    std::size_t index;
    float score;
};

// The `limit` best matches, highest score first, equal scores in store order.
std::vector<Hit> search(const std::vector<storage::PageVectorData>& pages, const std::vector<float>& norms,
                        std::size_t query, std::size_t limit) {
    std::vector<Hit> hits;
    hits.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        hits.push_back({i, cosine(pages[query].vector, norms[query], pages[i].vector, norms[i])});
    // The index breaks ties, so no two hits compare equal and the result is the same on each run,
    // although neither nth_element nor sort is stable.
    const auto better = [](const Hit& a, const Hit& b) { return a.score > b.score || (a.score == b.score && a.index < b.index); };
    if (hits.size() > limit) {
        // Moves the best `limit` hits to the front in no particular order, which spares sorting
        // the rest. The size check above keeps the middle iterator in range.
        std::nth_element(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end(), better);
        hits.resize(limit);
    }
    std::sort(hits.begin(), hits.end(), better);
    return hits;
}

ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json node_of(const storage::CrawlDatabase& database, const storage::PageVectorData& vector,
                     std::uint64_t group) {
    ordered_json node;
    // The URL serves as the id because the links name their source and target by URL.
    node["id"] = vector.url;
    node["group"] = group;
    node["url"] = vector.url;
    node["title"] = vector.title;
    std::optional<std::string> description;
    std::optional<std::string> image;
    // A row that is missing or cannot be read leaves both null, without a message.
    if (const auto row = database.get_page_by_url_and_session(vector.url, vector.crawl_session_id); row && *row) {
        description = (*row)->get_description();
        image = (*row)->get_social_image();
    }
    node["description"] = optional_text(description);
    node["image"] = optional_text(image);
    return node;
}

}  // namespace

// Keeps the session's vectors, links pages whose similarity passes the threshold, numbers the
// connected groups and puts the graph into the page template. Each page is scored against all
// pages of the session, so the work grows with the square of their number.
Result<std::string> TopicClusterGenerator::generate_html(const storage::CrawlDatabase& database,
                                                         std::string_view session_id) {
    auto all = database.get_all_page_vectors();
    if (!all) return tl::unexpected(all.error());
    std::vector<storage::PageVectorData> pages;
    for (auto& vector : *all)
        if (vector.crawl_session_id == session_id) pages.push_back(std::move(vector));
    // Frees the other sessions' vectors and the moved-from shells before the comparisons start.
    all->clear();
    if (pages.empty()) return fail(std::string(NO_PAGE_VECTORS));

    std::vector<float> norms;
    norms.reserve(pages.size());
    for (const auto& page : pages) norms.push_back(norm_of(page.vector));

    std::unordered_set<std::string> linked_pairs;
    std::unordered_map<std::string, std::vector<std::string>> neighbours;
    ordered_json links = ordered_json::array();
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::string& source = pages[p].url;
        for (const Hit& hit : search(pages, norms, p, SEARCH_LIMIT)) {
            const std::string& target = pages[hit.index].url;
            // Comparing URLs and not indexes also skips a second vector stored for the same URL.
            if (target == source || !(hit.score > LINK_THRESHOLD)) continue;
            // The smaller URL goes first so that both directions share a key: a seen from b and b
            // seen from a both give "a|b". The first sighting fixes the link's direction and
            // value.
            const std::string key = source < target ? source + "|" + target : target + "|" + source;
            if (linked_pairs.insert(key).second) {
                ordered_json link;
                link["source"] = source;
                link["target"] = target;
                link["value"] = f32_value(hit.score);
                links.push_back(std::move(link));
            }
            // Recorded in both directions even when the link already exists, because the search
            // limit may drop a pair on one side. The lists may hold repeats, which the visited set
            // absorbs below.
            neighbours[source].push_back(target);
            neighbours[target].push_back(source);
        }
    }

    // The first vector of each URL describes its node.
    std::unordered_map<std::string, std::size_t> first_vector;
    for (std::size_t i = 0; i < pages.size(); ++i) first_vector.try_emplace(pages[i].url, i);

    ordered_json nodes = ordered_json::array();
    std::unordered_set<std::string> visited;
    std::uint64_t cluster = 0;
    for (const auto& page : pages) {
        if (visited.contains(page.url)) continue;
        // Clusters count from 1, and a page without links forms its own. With a and b linked and c
        // alone, a and b get group 1 and c gets group 2.
        ++cluster;
        std::vector<std::string> stack{page.url};
        while (!stack.empty()) {
            std::string url = std::move(stack.back());
            stack.pop_back();
            // A URL can be stacked by several neighbours before its turn comes; only the first pop
            // makes a node.
            if (!visited.insert(url).second) continue;
            // The lookup cannot miss, since each stacked URL was taken from `pages`.
            nodes.push_back(node_of(database, pages[first_vector.at(url)], cluster));
            if (const auto found = neighbours.find(url); found != neighbours.end())
                for (const auto& next : found->second)
                    if (!visited.contains(next)) stack.push_back(next);
        }
    }

    ordered_json graph;
    graph["nodes"] = std::move(nodes);
    graph["links"] = std::move(links);
    const auto page_template = templates::resolve_in(templates::template_dir(), TEMPLATE_NAME);
    if (!page_template) return tl::unexpected(page_template.error());
    return substitute_json_data(*page_template, script_json(graph));
}

}  // namespace sitelens::output::generators::topic_cluster
