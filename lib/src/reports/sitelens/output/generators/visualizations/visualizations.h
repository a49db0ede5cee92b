// The data files an HTML report folder may carry in "visualizations": a link graph of the crawled
// pages, the pages arranged by URL path, and the most frequent title words. Each generator reads
// only the page rows (URL, stored outgoing links, title) and returns the file's text, pretty
// JSON without a final line feed; the dispatcher decides which files are made and writes them.
#pragma once

#include <string>

#include "sitelens/output/page_list.h"

namespace sitelens::output::generators::visualizations {

// "force_directed.json": one node per page, one link per distinct crawled target of a page.
Result<std::string> generate_force_directed_graph(const PageList& pages);
// "tree_graph.json": the root of a tree of URL path segments.
Result<std::string> generate_tree_graph(const PageList& pages);
// "word_cloud.json": the 100 most frequent title words of at least 4 bytes, lower-cased.
Result<std::string> generate_word_cloud(const PageList& pages);

}  // namespace sitelens::output::generators::visualizations
