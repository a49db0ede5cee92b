// Navigation, waits, scripts and closing of one tab over the DevTools protocol.
#include "sitelens/spa_renderer/tab.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "sitelens/spa_renderer/devtools_connection.h"

namespace sitelens::spa_renderer {
namespace {

// Sends DevTools commands under the tab's session id and picks the matching events out of the
// connection. Each operation first turns the weak connection into a shared one, so a browser that
// is gone gives an error. The calls have an order: navigate records the frame and loader ids, and
// wait_until_navigated uses them to recognise the load event. Scripts run through
// Runtime.evaluate, where a thrown exception comes back inside a successful answer and has to be
// looked for separately.
constexpr auto ELEMENT_POLL_INTERVAL = std::chrono::milliseconds(100);

long long tab_millis(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Descriptions of JavaScript errors usually carry the stack trace on later lines. Without a line
// break, find gives npos and the whole text is kept.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The thrown value's description ("TypeError: ..."), else the protocol's summary.
std::string exception_text(const nlohmann::json& details) {
    const auto exception = details.find("exception");
    if (exception != details.end() && exception->is_object()) {
        const auto description = string_member(*exception, "description");
        if (!description.empty()) return first_line(description);
        // A thrown value without a description is shown itself: a string as it is, anything else
        // as JSON.
        if (const auto value = exception->find("value"); value != exception->end()) {
            return value->is_string() ? value->get<std::string>() : value->dump();
        }
    }
    const auto text = string_member(details, "text");
    return text.empty() ? "Uncaught" : text;
}

// returnByValue asks for the result's JSON value instead of a handle to a remote object; both
// callers read that "value" member.
nlohmann::json evaluate_params(const std::string& script, bool await_promise) {
    return {{"expression", script}, {"returnByValue", true}, {"awaitPromise", await_promise}};
}

}  // namespace

Tab::Tab(std::weak_ptr<DevToolsConnection> connection, std::string target_id, std::string session_id)
    : connection_(std::move(connection)), target_id_(std::move(target_id)), session_id_(std::move(session_id)) {}

// The returned shared_ptr keeps the connection alive for the length of the caller's operation,
// while the tab itself holds only a weak reference and never prolongs it.
Result<std::shared_ptr<DevToolsConnection>> Tab::connection() const {
    auto connection = connection_.lock();
    if (!connection) return fail("The browser has ended");
    return connection;
}

Result<void> Tab::navigate(const std::string& url) {
    auto live = connection();
    if (!live) return tl::unexpected(live.error());
    // Load events from before this navigation must not end the wait for it.
    (*live)->forget_events(session_id_, "Page.lifecycleEvent");
    // Sent only after the old events are dropped. In the other order, this page's own load event
    // could be thrown away if it arrived before the call returned.
    auto result = (*live)->call("Page.navigate", {{"url", url}}, session_id_);
    if (!result) return tl::unexpected(result.error());
    // Page.navigate can answer without a protocol error and still report a failed load in
    // errorText, so both are checked before the ids are stored.
    const auto error_text = string_member(*result, "errorText");
    if (!error_text.empty()) return fail("Navigation failed: " + error_text);
    frame_id_ = string_member(*result, "frameId");
    loader_id_ = string_member(*result, "loaderId");
    navigated_ = true;
    return {};
}

Result<void> Tab::wait_until_navigated() {
    auto live = connection();
    if (!live) return tl::unexpected(live.error());
    // Also returns at once when no navigation has succeeded on this tab yet.
    if (!navigated_ || loader_id_.empty()) return {};  // nothing loads after a same-document move
    // Any load of the main frame counts, so a page that sends itself on while loading also ends
    // the wait; older loads were dropped when the navigation started.
    const auto match = [&](const DevToolsEvent& event) {
        // The frame id keeps the load event of an embedded frame from ending the wait, and the
        // session id does the same for events of other tabs.
        return event.method == "Page.lifecycleEvent" && event.session_id == session_id_ &&
               string_member(event.params, "frameId") == frame_id_ &&
               string_member(event.params, "name") == "load";
    };
    auto loaded = (*live)->wait_for_event(match, session_id_, (*live)->default_deadline(),
                                                "the page to load");
    if (!loaded) return tl::unexpected(loaded.error());
    return {};
}

Result<void> Tab::wait_for_element(const std::string& selector, std::chrono::milliseconds timeout) {
    auto live = connection();
    if (!live) return tl::unexpected(live.error());
    const auto started = Clock::now();
    const auto deadline = started + timeout;
    // Dumping the selector as JSON yields a quoted and escaped script literal, so quotes in it
    // cannot end the string: a[id="x"] becomes "a[id=\"x\"]". The replace handler substitutes
    // malformed UTF-8, where the default handler would throw.
    const std::string script =
        "document.querySelector(" + nlohmann::json(selector).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ") !== null";
    while (true) {
        // The earlier deadline wins, so one slow answer cannot stretch the wait beyond the
        // caller's time-out.
        const auto call_deadline = std::min(deadline, (*live)->default_deadline());
        auto result = (*live)->call("Runtime.evaluate", evaluate_params(script, false), session_id_, call_deadline);
        if (result) {
            if (const auto details = result->find("exceptionDetails"); details != result->end()) {
                // querySelector throws on a selector it cannot parse, and asking again would not
                // change that, so the polling stops here.
                return fail("Invalid selector: " + exception_text(*details));
            }
            const auto remote = result->find("result");
            if (remote != result->end() && remote->is_object()) {
                const auto found = remote->find("value");
                if (found != remote->end() && found->is_boolean() && found->get<bool>()) return {};
            }
        } else if (auto fatal = (*live)->fatal_error(session_id_)) {
            return tl::unexpected(*fatal);
        }
        // Other failures (the page between two documents, a slow answer) are retried until the end.
        const auto now = Clock::now();
        // The deadline is tested after a try, so the page is queried at least once even with a
        // time-out of zero. The message gives the time really spent, which can differ from the
        // time-out.
        if (now >= deadline) {
            return fail(fmt::format("Timed out after {} ms waiting for an element matching \"{}\"",
                                    tab_millis(now - started), selector));
        }
        // The last sleep is cut to what is left: with 30 ms to go it lasts 30 ms instead of 100,
        // and one more try follows.
        std::this_thread::sleep_for(std::min<Clock::duration>(ELEMENT_POLL_INTERVAL, deadline - now));
    }
}

Result<ScriptValue> Tab::evaluate(const std::string& script, bool await_promise) {
    auto live = connection();
    if (!live) return tl::unexpected(live.error());
    auto result = (*live)->call("Runtime.evaluate", evaluate_params(script, await_promise), session_id_);
    if (!result) return tl::unexpected(result.error());
    if (const auto details = result->find("exceptionDetails"); details != result->end()) {
        return fail("Script failed: " + exception_text(*details));
    }
    ScriptValue value;
    const auto remote = result->find("result");
    if (remote == result->end() || !remote->is_object()) return value;
    value.type = string_member(*remote, "type");
    // A result such as undefined has no "value" member, so text stays unset and json keeps its
    // default "null". A string fills both: abc gives the text abc and the JSON "abc" with its
    // quotes.
    if (const auto found = remote->find("value"); found != remote->end()) {
        if (found->is_string()) value.text = found->get<std::string>();
        value.json = found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return value;
}

Result<void> Tab::close() {
    auto live = connection();
    if (!live) return tl::unexpected(live.error());
    auto closed = (*live)->call("Page.close", nlohmann::json::object(), session_id_,
                                      (*live)->default_deadline(), false);
    if (!closed) return tl::unexpected(closed.error());
    // The answer comes before the unload handlers have run; the detach comes after.
    const auto match = [&](const DevToolsEvent& event) {
        // The detach is announced by the parent, not within the tab's own session. The closed
        // session is therefore named in the event's parameters, and the wait below is given an
        // empty session id.
        return event.method == "Target.detachedFromTarget" &&
               string_member(event.params, "sessionId") == session_id_;
    };
    auto gone = (*live)->wait_for_event(match, "", (*live)->default_deadline(), "the tab to close");
    if (!gone) return tl::unexpected(gone.error());
    return {};
}

}  // namespace sitelens::spa_renderer
