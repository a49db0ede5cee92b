// The HtmlFolder report: "pages/<name>.html" for every page of the session and "index.html",
// the summary with counts, the pages with most issues, the site's keyword ranking and every
// page of the site by path depth. Pages are read and written one at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sitelens/output/page_list.h"

namespace sitelens::output::generators::html {

// `base_domain` is the start URL's host (with ":port" for a non-default port); pages of other
// hosts get a report but no line in the summary. `template_dir` is the override directory.
Result<void> generate_html_folder(const PageList& pages, const std::string& output_dir,
                                  const std::optional<std::string>& base_domain,
                                  const std::optional<std::filesystem::path>& template_dir);

// Whether a page URL belongs to the site of `base_domain`: the same host or a sub-domain, one
// leading "www." ignored on both sides and the port ignored (a site crawled on its own port
// still lists its pages).
bool passes_site_filter(const std::string& page_url, const std::optional<std::string>& base_domain);

}  // namespace sitelens::output::generators::html
