// The DevTools protocol over a browser's pipe: numbered commands and their answers, events kept
// until someone waits for them, and the tab losses that end waiting at once. Used by Browser and
// Tab only; one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sitelens/spa_renderer/browser_process.h"
#include "sitelens/types/error.h"

namespace sitelens::spa_renderer {

struct DevToolsEvent {
    std::string method;
    std::string session_id;  // "" for events of the browser itself
    nlohmann::json params;
};

class DevToolsConnection {
public:
    DevToolsConnection(std::unique_ptr<BrowserProcess> process, std::chrono::milliseconds call_timeout);
    DevToolsConnection(const DevToolsConnection&) = delete;
    DevToolsConnection& operator=(const DevToolsConnection&) = delete;
    ~DevToolsConnection();

    // Sends `method` (to the tab of `session_id`, or to the browser when it is "") and returns the
    // answer's result. Fails on the protocol's error answer, on the deadline, when the browser has
    // gone, and (unless `fail_on_tab_loss` is off) when the tab crashed or was detached meanwhile.
    Result<nlohmann::json> call(std::string_view method, nlohmann::json params, const std::string& session_id,
                                Clock::time_point deadline, bool fail_on_tab_loss = true);
    Result<nlohmann::json> call(std::string_view method, nlohmann::json params, const std::string& session_id);

    // Waits until an event accepted by `match` has arrived (earlier ones count) and hands it out.
    // `session_id` names the tab whose loss ends the wait ("" for none); `what` goes into the
    // time-out text ("Timed out after 30000 ms waiting for <what>").
    using EventMatch = std::function<bool(const DevToolsEvent&)>;
    Result<DevToolsEvent> wait_for_event(const EventMatch& match, const std::string& session_id,
                                         Clock::time_point deadline, std::string_view what);

    // Why calls on the tab of `session_id` can no longer succeed (the browser has gone, or the tab
    // crashed or was detached); none while they can.
    std::optional<Error> fatal_error(const std::string& session_id) const;

    // Drops kept events of `session_id` named `method`, so that a wait sees only newer ones.
    void forget_events(const std::string& session_id, std::string_view method);

    std::chrono::milliseconds call_timeout() const { return call_timeout_; }
    Clock::time_point default_deadline() const { return Clock::now() + call_timeout_; }
    BrowserProcess& process() { return *process_; }

    // Asks the browser to close, gives it `grace` to exit, then kills what is left.
    void end(std::chrono::milliseconds grace);

private:
    // Reads one message and files it. Gives none when the deadline passed first, the answer when
    // the message was one, and a null value when it was an event (kept or acted on).
    Result<std::optional<nlohmann::json>> read_one(Clock::time_point deadline);
    void file_event(DevToolsEvent event);
    std::optional<Error> tab_loss(const std::string& session_id) const;
    Result<void> send(const nlohmann::json& message, Clock::time_point deadline);
    Error broken(Error error);

    std::unique_ptr<BrowserProcess> process_;
    std::chrono::milliseconds call_timeout_;
    std::int64_t next_id_ = 0;
    std::deque<DevToolsEvent> events_;
    std::map<std::string, std::string> lost_tabs_;  // session id -> why
    std::optional<Error> broken_;                    // once set, every call fails with it
};

// The member `name` of `object` when it is a string, else "" (never throws on odd messages).
std::string string_member(const nlohmann::json& object, const char* name);

// Rewrites "\uD800"-style escapes of lone UTF-16 surrogates, which the browser writes for broken
// page text but strict JSON readers refuse, to "\uFFFD" (same length, in place).
void replace_lone_surrogate_escapes(std::string& json_text);

}  // namespace sitelens::spa_renderer
