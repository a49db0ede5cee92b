// The crawler variant of headless-browser mode: its fetch renders one page in a browser of its
// own and downloads the unrendered HTML beside it, and returns the fetch record of both.
#pragma once

#include <string>

#include "sitelens/crawler/fetch_record.h"
#include "sitelens/types/error.h"

namespace sitelens::crawler {

class BrowserCrawler {
public:
    // The typed fetch record of `url`: content (the rendered document), raw_content (the plain
    // download, when it came), status_code (the status of that download, when it was answered) and
    // the timings. Only http and https URLs reach the browser; any other is refused before anything
    // starts. With `enable_net_guard` the plain download goes through the network guard, and the
    // browser reaches only addresses the guard allows: a page it could not load that way fails.
    static Result<FetchRecord> fetch_page_from_spa(const std::string& url, const std::string& user_agent,
                                                   bool enable_net_guard);

    // fetch_page_from_spa written as the fetch record's JSON text (compact, keys sorted).
    static Result<std::string> fetch_content_from_spa(const std::string& url, const std::string& user_agent,
                                                      bool enable_net_guard);

    // Logs, when browsers run without their sandbox (as root), the warning that says so, to the
    // log file and the host's callback. Called once per crawl, when the browser crawler is made.
    static void warn_if_unsandboxed();
};

}  // namespace sitelens::crawler
