// The built-in texts of the two graph page templates, each made once; the template registry
// hands them out under "sitemap_graph.html" and "topic_cluster_graph.html".
#pragma once

#include <string_view>

namespace sitelens::output::generators {

std::string_view sitemap_graph_template();
std::string_view topic_cluster_graph_template();

}  // namespace sitelens::output::generators
