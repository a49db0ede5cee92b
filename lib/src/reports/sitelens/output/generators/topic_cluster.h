// The topic-cluster page of one crawl session: the session's page vectors as a graph in which
// pages whose embeddings have a cosine similarity above 0.35 are linked and pages joined by a
// chain of links share a cluster, placed as JSON into the "topic_cluster_graph.html" template.
// Only the vectors of the asked session are used; each page's search scores every vector of the
// session, so the work grows with the square of their number.
#pragma once

#include <string>
#include <string_view>

#include "sitelens/storage/crawl_database.h"

namespace sitelens::output::generators::topic_cluster {

inline constexpr std::string_view TEMPLATE_NAME = "topic_cluster_graph.html";
inline constexpr std::string_view NO_PAGE_VECTORS =
    "No page vectors found in database. Topic clustering requires semantic analysis to be enabled during crawl. "
    "Please re-crawl with 'set enable-semantic-analysis true' before running the crawl.";

class TopicClusterGenerator {
public:
    static Result<std::string> generate_html(const storage::CrawlDatabase& database, std::string_view session_id);
};

}  // namespace sitelens::output::generators::topic_cluster
