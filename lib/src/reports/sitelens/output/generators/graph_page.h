// What the site graph and topic-cluster pages share: the pinned charting script, the JSON text
// put into a page script, and the one-pass substitution of that text into a template.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sitelens::output::generators {

// D3 version 7, pinned to one release. The integrity value is the SHA-384 of dist/d3.min.js in
// the npm package d3@7.9.2, the very file the CDN serves at D3_SCRIPT_URL; it was computed with
//   npm pack d3@7.9.2 && tar xzf d3-7.9.2.tgz package/dist/d3.min.js
//   openssl dgst -sha384 -binary package/dist/d3.min.js | openssl base64 -A
// To move to another release, change all three together (the browser test checks the hash
// against the npm file).
inline constexpr std::string_view D3_VERSION = "7.9.2";
inline constexpr std::string_view D3_SCRIPT_URL = "https://cdn.jsdelivr.net/npm/d3@7.9.2/dist/d3.min.js";
inline constexpr std::string_view D3_INTEGRITY =
    "sha384-LxfWGZyh6PaLjBRPf7NWiEYs9Mn0UQ6ZmqbLLZhxlOBBNWF2a2K0Pfc5efkrNnhQ";

// The <script> element that loads the pinned D3.
std::string d3_script_tag();

// Compact JSON in which every "<" is written as \u003c, so no crawled text can end the script
// element it is placed in; the values read back unchanged.
std::string script_json(const nlohmann::ordered_json& value);

// {"nodes":[...],"links":[...]} written element by element as script_json text, so a graph of many
// pages is held as its text only.
class GraphJson {
public:
    void add_node(const nlohmann::ordered_json& node);
    void add_link(const nlohmann::ordered_json& link);
    // The whole text; the parts are handed over as they are copied, so a large graph is not held
    // twice over.
    std::string take_text();

private:
    std::string nodes_;
    std::string links_;
};

// The template with every "{json_data}" of the template itself replaced by `json`, in one pass:
// a "{json_data}" inside the inserted text stays as it is.
std::string substitute_json_data(std::string_view page_template, std::string_view json);

}  // namespace sitelens::output::generators
