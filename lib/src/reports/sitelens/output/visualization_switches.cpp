// Reading the visualisation switches from the stored crawl configuration.
#include "sitelens/output/visualization_switches.h"

#include <nlohmann/json.hpp>


namespace sitelens::output {

// Looks up three keys in a session's stored configuration and turns them into flags; a session
// without metadata, or whose configuration is not a JSON object, keeps the default of all three
// off.
VisualizationSwitches visualization_switches(const std::optional<storage::CrawlMetadata>& metadata) {
    VisualizationSwitches switches;
    if (!metadata) return switches;
    const auto config = metadata->get_crawl_config();
    if (!config.is_object()) return switches;
    const auto is_true = [&](const char* key) {
        const auto found = config.find(key);
        // The type is tested before get, which would throw on a value that is not a boolean. The
        // string "true" and the number 1 therefore count as off.
        return found != config.end() && found->is_boolean() && found->get<bool>();
    };
    switches.force_directed_graph = is_true("enable_force_directed_graph");
    switches.tree_graph = is_true("enable_tree_graph");
    switches.word_cloud = is_true("enable_word_cloud");
    return switches;
}

}  // namespace sitelens::output
