// The crawler variant of headless-browser mode: its fetch renders one page in a browser of its
// own and downloads the unrendered HTML beside it, and returns the fetch record of both.
#pragma once

#include <string>

#include "sitelens/types/error.h"

namespace sitelens::crawler {

class BrowserCrawler {
public:
    // The fetch record (compact JSON, keys sorted) of `url`: "__content" (the rendered document),
    // "__raw_content" (the plain download, when it came), "__status_code" (the status of that
    // download, when it was answered), "__total_load_time_millis" and "__ttfb_millis". Only http and https URLs reach the browser; any other is refused before
    // anything starts. With `enable_net_guard` the plain download goes through the network guard.
    static Result<std::string> fetch_content_from_spa(const std::string& url, const std::string& user_agent,
                                                      bool enable_net_guard);

    // Logs, when browsers run without their sandbox (as root), the warning that says so. Called
    // once per crawl, when the browser crawler is made.
    static void warn_if_unsandboxed();
};

}  // namespace sitelens::crawler
