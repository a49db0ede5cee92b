// The built-in texts of the two graph page templates, each made once; the template registry
// hands them out under "sitemap_graph.html" and "topic_cluster_graph.html". Both load the same
// pinned charting script.
#pragma once

#include <string>
#include <string_view>

namespace sitelens::templates {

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

std::string_view sitemap_graph_template();
std::string_view topic_cluster_graph_template();

}  // namespace sitelens::templates
