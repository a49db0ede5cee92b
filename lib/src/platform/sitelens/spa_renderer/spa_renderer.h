// The headless-browser renderer: one browser launched per page fetch, the steps that load a page
// in it and wait for its scripts, and the read of the document they built. The fetch record around
// it is made by crawler/browser_crawler.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sitelens/spa_renderer/browser.h"
#include "sitelens/spa_renderer/tab.h"
#include "sitelens/types/error.h"

namespace sitelens::spa_renderer {

// The renderer's own failures.
enum class SPAError { DOMNotFound };

// "Could not extract DOM content".
std::string_view display_text(SPAError error);
// "DOMNotFound".
std::string_view debug_text(SPAError error);
Error to_error(SPAError error);

struct RenderedPage {
    std::string html;
    // From opening the tab to the return of the navigation.
    std::uint64_t ttfb_millis = 0;
};

class SPARenderer {
public:
    // Launches a browser that sends `user_agent` as its User-Agent.
    static Result<SPARenderer> create(const std::string& user_agent);
    // The same with other launch options; the user-agent flag is added to their extra arguments.
    static Result<SPARenderer> create(const std::string& user_agent, LaunchOptions options);

    // Opens a tab, loads `url`, waits for the body element, the load event and the page's own
    // timers, reads the document and closes the tab.
    Result<RenderedPage> render(const std::string& url);

    // The document's HTML; an empty or missing document is retried with 1 s pauses, and after
    // `attempts` tries the last error is returned (DOMNotFound for zero attempts).
    Result<std::string> get_dom_content_with_retry(Tab& tab, std::uint32_t attempts);

    Browser& browser() { return browser_; }

private:
    explicit SPARenderer(Browser browser) : browser_(std::move(browser)) {}

    Browser browser_;
};

}  // namespace sitelens::spa_renderer
