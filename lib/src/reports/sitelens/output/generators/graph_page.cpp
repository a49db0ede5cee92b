// Script data and template substitution for the graph pages.
#include "sitelens/output/generators/graph_page.h"

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::output::generators {

std::string script_json(const nlohmann::ordered_json& value) {
    const std::string compact = sitelens::json::dump(value, sitelens::json::Style::Compact);
    // Outside strings compact JSON has no "<", so every one is inside a text.
    std::string escaped;
    escaped.reserve(compact.size());
    for (const char c : compact) {
        if (c == '<') escaped += "\\u003c";
        else escaped += c;
    }
    return escaped;
}

void GraphJson::add_node(const nlohmann::ordered_json& node) {
    if (!nodes_.empty()) nodes_ += ',';
    nodes_ += script_json(node);
}

void GraphJson::add_link(const nlohmann::ordered_json& link) {
    if (!links_.empty()) links_ += ',';
    links_ += script_json(link);
}

// The id is quoted like any other JSON string, so even an empty id gives non-empty text and the
// "root" member is still written.
void GraphJson::set_root(const std::string& id) { root_ = script_json(id); }

std::string GraphJson::take_text() {
    std::string text;
    // The fixed pieces add up to 31 bytes with a root, so 32 covers them without a regrowth.
    text.reserve(nodes_.size() + links_.size() + root_.size() + 32);
    text += "{\"nodes\":[";
    text += nodes_;
    // Swapping with a temporary frees the buffer at once, where clear() could keep its capacity.
    // The nodes are gone afterwards, so the text can be taken once.
    std::string().swap(nodes_);
    text += "],\"links\":[";
    text += links_;
    std::string().swap(links_);
    text += "]";
    if (!root_.empty()) text += ",\"root\":" + root_;
    text += "}";
    return text;
}

std::string substitute_json_data(std::string_view page_template, std::string_view json) {
    constexpr std::string_view PLACEHOLDER = "{json_data}";
    std::string page;
    page.reserve(page_template.size() + json.size());
    std::size_t from = 0;
    // The search resumes behind the placeholder in the template, never in the inserted text.
    // Without a placeholder the loop is skipped and the template is copied whole.
    for (auto at = page_template.find(PLACEHOLDER); at != std::string_view::npos;
         at = page_template.find(PLACEHOLDER, from)) {
        page.append(page_template.substr(from, at - from));
        page.append(json);
        from = at + PLACEHOLDER.size();
    }
    page.append(page_template.substr(from));
    return page;
}

}  // namespace sitelens::output::generators
