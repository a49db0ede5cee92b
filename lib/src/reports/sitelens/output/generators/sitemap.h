// The site graph page of one crawl session: the session's pages on the start URL's host, one
// node per distinct URL, linked by their stored internal links, placed as JSON into the
// "sitemap_graph.html" template (built in, or the user's override) and drawn in the browser.
#pragma once

#include <string>
#include <string_view>

#include "sitelens/storage/crawl_database.h"

namespace sitelens::output::generators::sitemap {

inline constexpr std::string_view TEMPLATE_NAME = "sitemap_graph.html";

class SitemapGenerator {
public:
    // The finished page, or the first error of the store, the start URL or the template.
    static Result<std::string> generate_html(const storage::CrawlDatabase& database, std::string_view session_id);
};

}  // namespace sitelens::output::generators::sitemap
