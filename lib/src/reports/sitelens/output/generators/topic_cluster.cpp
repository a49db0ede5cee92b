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

constexpr std::size_t SEARCH_LIMIT = 500;
constexpr float LINK_THRESHOLD = 0.35f;
// Dot products computed side by side; each one is still one sequential sum.
constexpr std::size_t LANES = 8;

// Sequential single-precision sums, as the store's similarity search computes them.
float norm_of(const std::vector<float>& vector) {
    float sum = 0.0f;
    for (const float value : vector) sum += value * value;
    return std::sqrt(sum);
}

struct Hit {
    std::uint32_t index;
    float score;
};

class SimilaritySearch {
public:
    explicit SimilaritySearch(const std::vector<storage::PageVectorData>& pages) : pages_(pages) {
        norms_.reserve(pages.size());
        for (const auto& page : pages) norms_.push_back(norm_of(page.vector));
    }

    // The `limit` best matches of page `query`, highest score first, equal scores in store order.
    // The cosine is 0 for vectors of different lengths, empty ones and zero norms.
    std::vector<Hit> search(std::size_t query, std::size_t limit) const {
        std::vector<Hit> hits(pages_.size());
        std::vector<std::uint32_t> batch;
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            hits[i] = {static_cast<std::uint32_t>(i), 0.0f};
            if (!comparable(query, i)) continue;
            batch.push_back(static_cast<std::uint32_t>(i));
            if (batch.size() == LANES) score_batch(query, batch, hits);
        }
        score_batch(query, batch, hits);
        const auto better = [](const Hit& a, const Hit& b) {
            return a.score > b.score || (a.score == b.score && a.index < b.index);
        };
        if (hits.size() > limit) {
            std::nth_element(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end(), better);
            hits.resize(limit);
        }
        std::sort(hits.begin(), hits.end(), better);
        return hits;
    }

private:
    bool comparable(std::size_t a, std::size_t b) const {
        return pages_[a].vector.size() == pages_[b].vector.size() && !pages_[a].vector.empty() && norms_[a] != 0.0f &&
               norms_[b] != 0.0f;
    }

    void score_batch(std::size_t query, std::vector<std::uint32_t>& batch, std::vector<Hit>& hits) const {
        if (batch.empty()) return;
        const float* q = pages_[query].vector.data();
        const std::size_t length = pages_[query].vector.size();
        const float* v[LANES];
        for (std::size_t k = 0; k < LANES; ++k) v[k] = pages_[batch[k < batch.size() ? k : 0]].vector.data();
        float dot[LANES] = {};
        for (std::size_t i = 0; i < length; ++i) {
            const float qi = q[i];
            for (std::size_t k = 0; k < LANES; ++k) dot[k] += qi * v[k][i];
        }
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const float score = dot[k] / (norms_[query] * norms_[batch[k]]);
            // Sums that overflow would give NaN, which has no place in an order.
            hits[batch[k]].score = std::isfinite(score) ? score : 0.0f;
        }
        batch.clear();
    }

    const std::vector<storage::PageVectorData>& pages_;
    std::vector<float> norms_;
};

ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

struct PageDetails {
    std::optional<std::string> description;
    std::optional<std::string> image;
};

// The description and social image of each vector URL's stored page row in the session (the
// row with the lowest id when a URL was stored twice). The session's rows are read once, in id
// order, instead of one look-up per node. A row that is missing or cannot be read leaves both
// absent, without a message.
std::unordered_map<std::string_view, PageDetails> page_details(const storage::CrawlDatabase& database,
                                                               std::string_view session_id,
                                                               const std::vector<storage::PageVectorData>& pages) {
    std::unordered_map<std::string_view, PageDetails> details;
    for (const auto& page : pages) details.try_emplace(page.url);
    auto ids = database.get_page_ids_by_session(session_id);
    if (!ids) return details;
    std::sort(ids->begin(), ids->end());
    std::unordered_set<std::string_view> found;
    for (const std::int64_t id : *ids) {
        const auto row = database.get_page(id);
        if (!row || !*row) continue;
        const auto wanted = details.find((*row)->url);
        if (wanted == details.end() || found.contains(wanted->first)) continue;
        found.insert(wanted->first);
        wanted->second = {(*row)->get_description(), (*row)->get_social_image()};
    }
    return details;
}

ordered_json node_of(const storage::PageVectorData& vector, const PageDetails& details, std::uint64_t group) {
    ordered_json node;
    node["id"] = vector.url;
    node["group"] = group;
    node["url"] = vector.url;
    node["title"] = vector.title;
    node["description"] = optional_text(details.description);
    node["image"] = optional_text(details.image);
    return node;
}

// URLs by number: the first vector of each distinct URL, and each vector's URL number.
struct UrlTable {
    std::vector<std::uint32_t> first_vector;
    std::vector<std::uint32_t> of_vector;
};

UrlTable number_urls(const std::vector<storage::PageVectorData>& pages) {
    UrlTable table;
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto [found, inserted] = numbers.try_emplace(pages[i].url, static_cast<std::uint32_t>(table.first_vector.size()));
        if (inserted) table.first_vector.push_back(static_cast<std::uint32_t>(i));
        table.of_vector.push_back(found->second);
    }
    return table;
}

}  // namespace

Result<std::string> TopicClusterGenerator::generate_html(const storage::CrawlDatabase& database,
                                                         std::string_view session_id) {
    auto all = database.get_all_page_vectors();
    if (!all) return tl::unexpected(all.error());
    std::vector<storage::PageVectorData> pages;
    for (auto& vector : *all)
        if (vector.crawl_session_id == session_id) pages.push_back(std::move(vector));
    all->clear();
    if (pages.empty()) return fail(std::string(NO_PAGE_VECTORS));

    const UrlTable urls = number_urls(pages);
    const SimilaritySearch similarity(pages);
    GraphJson graph;
    // A pair of pages is linked once; pairs are told apart by URL number, so URLs holding "|"
    // cannot be taken for another pair.
    std::unordered_set<std::uint64_t> linked_pairs;
    std::vector<std::vector<std::uint32_t>> neighbours(urls.first_vector.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::uint32_t source = urls.of_vector[p];
        for (const Hit& hit : similarity.search(p, SEARCH_LIMIT)) {
            const std::uint32_t target = urls.of_vector[hit.index];
            if (target == source || !(hit.score > LINK_THRESHOLD)) continue;
            const auto [low, high] = std::minmax(source, target);
            if (linked_pairs.insert(static_cast<std::uint64_t>(low) << 32 | high).second) {
                ordered_json link;
                link["source"] = pages[p].url;
                link["target"] = pages[hit.index].url;
                link["value"] = f32_value(hit.score);
                graph.add_link(link);
            }
            neighbours[source].push_back(target);
            neighbours[target].push_back(source);
        }
    }
    linked_pairs.clear();

    const auto details = page_details(database, session_id, pages);
    std::vector<bool> visited(urls.first_vector.size(), false);
    std::uint64_t cluster = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        if (visited[urls.of_vector[p]]) continue;
        ++cluster;
        std::vector<std::uint32_t> stack{urls.of_vector[p]};
        while (!stack.empty()) {
            const std::uint32_t url = stack.back();
            stack.pop_back();
            if (visited[url]) continue;
            visited[url] = true;
            const auto& first = pages[urls.first_vector[url]];
            graph.add_node(node_of(first, details.at(first.url), cluster));
            for (const std::uint32_t next : neighbours[url])
                if (!visited[next]) stack.push_back(next);
        }
    }

    const auto page_template = templates::resolve_in(templates::template_dir(), TEMPLATE_NAME);
    if (!page_template) return tl::unexpected(page_template.error());
    return substitute_json_data(*page_template, graph.take_text());
}

}  // namespace sitelens::output::generators::topic_cluster
