// Rendering one page in a freshly launched browser: load, wait for scripts, read the document.
#include "sitelens/spa_renderer/spa_renderer.h"

#include <thread>

#include "sitelens/log/facade.h"
#include "sitelens/utils/redact.h"

namespace sitelens::spa_renderer {
namespace {

// Takes one page through a fixed sequence: open a tab, navigate, wait for the load event and the
// body, let the page settle, read the document, close the tab. Each step returns a Result, and the
// first failure ends the render with that error, so a caller gets a page only if the closing
// succeeded too. The document read is the step this code repeats by itself, through
// get_dom_content_with_retry.
constexpr std::string_view RENDERER_LOG_TARGET = "quillmark_lib::sitelens::spa_renderer";

constexpr auto BODY_WAIT = std::chrono::seconds(30);
// A fixed sleep on top of the 2,000 ms that the load script spends in the page, so at least about
// 4 s pass between the load event and the first read.
constexpr auto NETWORK_WAIT = std::chrono::seconds(2);
constexpr auto RETRY_PAUSE = std::chrono::seconds(1);
// Three tries have two pauses between them, so the pauses add at most 2 s.
constexpr std::uint32_t DOM_ATTEMPTS = 3;

// Null for a document that is missing or holds only white space, so such a read fails.
constexpr const char* DOM_SCRIPT =
    "(() => { const root = document.documentElement;"
    " const html = root ? root.outerHTML : '';"
    " return html.trim() === '' ? null : html; })()";

// Resolves once the load event has fired, and 2,000 ms of page timers later.
constexpr const char* LOAD_AND_IDLE_SCRIPT =
    "new Promise(resolve => {"
    " const settle = () => setTimeout(resolve, 2000);"
    " if (document.readyState === 'complete') settle();"
    " else window.addEventListener('load', settle, { once: true }); })";

// The steady clock never runs backwards, so the difference cannot be negative and the cast to an
// unsigned type cannot wrap.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

template <class... Args>
void info(fmt::format_string<Args...> pattern, Args&&... args) {
    log::logf(log::Level::Info, RENDERER_LOG_TARGET, pattern, std::forward<Args>(args)...);
}

}  // namespace

// With no default case, compilers that check enum switches can report an enumerator added without
// a text. A value that matches no case gives an empty text.
std::string_view display_text(SPAError error) {
    switch (error) {
        case SPAError::DOMNotFound: return "Could not extract DOM content";
    }
    return "";
}

std::string_view debug_text(SPAError error) {
    switch (error) {
        case SPAError::DOMNotFound: return "DOMNotFound";
    }
    return "";
}

Error to_error(SPAError error) { return Error(std::string(display_text(error))); }

Result<SPARenderer> SPARenderer::create(const std::string& user_agent) { return create(user_agent, LaunchOptions{}); }

Result<SPARenderer> SPARenderer::create(const std::string& user_agent, LaunchOptions options) {
    // The options were taken by value, so the caller's own argument list stays as it was.
    options.extra_args.push_back("--user-agent=" + user_agent);
    auto browser = Browser::launch(options);
    if (!browser) return tl::unexpected(browser.error());
    return SPARenderer(std::move(*browser));
}

Result<RenderedPage> SPARenderer::render(const std::string& url) {
    // The log lines use this masked form, while navigate needs the original URL with its password
    // intact.
    const auto shown_url = redact::mask_url_passwords(url);
    info("Starting page load for: {}", shown_url);
    auto tab = browser_.new_tab();
    if (!tab) return tl::unexpected(tab.error());
    const auto tab_opened = std::chrono::steady_clock::now();

    info("Navigating to URL");
    if (auto navigated = tab->navigate(url); !navigated) return tl::unexpected(navigated.error());
    RenderedPage page;
    // The clock started after new_tab had returned, so the time to create the tab is left out,
    // while the protocol round trip of navigate is included.
    page.ttfb_millis = millis_since(tab_opened);
    info("TTFB for {}: {} ms", shown_url, page.ttfb_millis);

    if (auto loaded = tab->wait_until_navigated(); !loaded) return tl::unexpected(loaded.error());
    info("Initial navigation complete");
    info("Waiting for body element");
    if (auto body = tab->wait_for_element("body", BODY_WAIT); !body) return tl::unexpected(body.error());
    info("Body element found");
    info("Waiting for network idle");
    // Passing true makes the call last until the promise resolves. The script tests readyState
    // first because a listener added after the load event would never be called.
    if (auto idle = tab->evaluate(LOAD_AND_IDLE_SCRIPT, true); !idle) return tl::unexpected(idle.error());
    info("Load event complete, waiting for network");
    std::this_thread::sleep_for(NETWORK_WAIT);
    info("Network wait complete");
    info("Extracting DOM content");

    auto html = get_dom_content_with_retry(*tab, DOM_ATTEMPTS);
    if (!html) return tl::unexpected(html.error());
    if (browser_.proxy() != nullptr) {
        // A script may move the page on to an address the proxy refused; what is left is the
        // browser's own error page, not the site's.
        auto where = tab->evaluate("document.URL", false);
        if (!where) return tl::unexpected(where.error());
        // rfind with position 0 can match only at the start, which makes this a prefix test. On a
        // match the HTML already read is dropped.
        if (where->text && where->text->rfind("chrome-error:", 0) == 0) {
            return fail("Navigation failed: the page moved to an address the browser could not load");
        }
    }
    info("DOM content extracted successfully");
    if (auto closed = tab->close(); !closed) return tl::unexpected(closed.error());
    info("Tab closed");
    page.html = std::move(*html);
    return page;
}

Result<std::string> SPARenderer::get_dom_content_with_retry(Tab& tab, std::uint32_t attempts) {
    Error last_error = to_error(SPAError::DOMNotFound);
    for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
        auto value = tab.evaluate(DOM_SCRIPT, false);
        if (value && value->text) return std::move(*value->text);
        // The script's null arrives as a value without text and becomes DOMNotFound, while a
        // failed call keeps its own error. Only the last try counts: a protocol error followed by
        // two empty documents is reported as DOMNotFound.
        last_error = value ? to_error(SPAError::DOMNotFound) : value.error();
        if (attempt < attempts) std::this_thread::sleep_for(RETRY_PAUSE);
    }
    return tl::unexpected(last_error);
}

}  // namespace sitelens::spa_renderer
