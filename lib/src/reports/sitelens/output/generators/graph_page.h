// What the site graph and topic-cluster pages share: the JSON text put into a page script, and
// the one-pass substitution of that text into a template. The pinned charting script is part of
// their built-in templates (sitelens/templates/graph_templates.h).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sitelens::output::generators {

// Compact JSON in which every "<" is written as \u003c, so no crawled text can end the script
// element it is placed in; the values read back unchanged.
std::string script_json(const nlohmann::ordered_json& value);

// {"nodes":[...],"links":[...]} written element by element as script_json text, so a graph of many
// pages is held as its text only; with a root, "root" (the id of the node a tree grows from)
// follows.
class GraphJson {
public:
    void add_node(const nlohmann::ordered_json& node);
    void add_link(const nlohmann::ordered_json& link);
    void set_root(const std::string& id);
    // The whole text; the parts are handed over as they are copied, so a large graph is not held
    // twice over.
    std::string take_text();

private:
    std::string nodes_;
    std::string links_;
    std::string root_;  // script_json text, empty for none
};

// The template with every "{json_data}" of the template itself replaced by `json`, in one pass:
// a "{json_data}" inside the inserted text stays as it is.
std::string substitute_json_data(std::string_view page_template, std::string_view json);

}  // namespace sitelens::output::generators
