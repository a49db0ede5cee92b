// One browser tab: navigation, waits, scripts and closing. Every call is bounded in time; a tab
// whose page crashed, or whose browser has gone, fails at once instead of waiting.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "sitelens/types/error.h"

namespace sitelens::spa_renderer {

class DevToolsConnection;

// What a script returned.
struct ScriptValue {
    // The JavaScript type: "string", "number", "boolean", "object", "undefined", ...
    std::string type;
    // The value when it is a string.
    std::optional<std::string> text;
    // The value as compact JSON; "null" when it has no JSON form.
    std::string json = "null";
};

class Tab {
public:
    // Starts loading `url` and returns once the browser has the response and commits to showing
    // it; a navigation the browser could not make (refused connection, bad address) is an error.
    Result<void> navigate(const std::string& url);
    // Waits until the last navigation's page has fired its load event.
    Result<void> wait_until_navigated();
    // Polls until an element matches `selector`; the time-out's error reads "Timed out after
    // <ms> ms waiting for an element matching "<selector>"".
    Result<void> wait_for_element(const std::string& selector, std::chrono::milliseconds timeout);
    // Runs `script` in the page; with `await_promise` a returned promise is waited for and its
    // value taken. A script that throws is an error.
    Result<ScriptValue> evaluate(const std::string& script, bool await_promise);
    // Closes the tab the way a user would, running its unload handlers, and waits until it is gone.
    Result<void> close();

private:
    friend class Browser;
    Tab(std::weak_ptr<DevToolsConnection> connection, std::string target_id, std::string session_id);
    Result<std::shared_ptr<DevToolsConnection>> connection() const;

    std::weak_ptr<DevToolsConnection> connection_;
    std::string target_id_;
    std::string session_id_;
    std::string frame_id_;
    std::string loader_id_;  // "" after a navigation within the same document
    bool navigated_ = false;
};

}  // namespace sitelens::spa_renderer
