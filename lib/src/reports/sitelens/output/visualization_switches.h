// The three switches of a session's stored crawl configuration that ask an HTML report folder
// for its visualisation data files. A switch is on only when its key holds JSON true; crawls of
// this system store none of them, so their reports carry no such files.
#pragma once

#include <optional>

#include "sitelens/storage/crawl_metadata.h"

namespace sitelens::output {

struct VisualizationSwitches {
    bool force_directed_graph = false;
    bool tree_graph = false;
    bool word_cloud = false;

    bool any() const { return force_directed_graph || tree_graph || word_cloud; }
};

VisualizationSwitches visualization_switches(const std::optional<storage::CrawlMetadata>& metadata);

}  // namespace sitelens::output
