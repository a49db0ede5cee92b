// Commands, answers and events of the DevTools protocol over one browser pipe.
#include "sitelens/spa_renderer/devtools_connection.h"

#include <algorithm>

#include <fmt/format.h>

namespace sitelens::spa_renderer {
namespace {

// Events nobody waits for would pile up over a long page; the waits look at recent ones only.
constexpr std::size_t MAX_KEPT_EVENTS = 256;

// Cuts off fractions, so 1999.7 ms becomes 1999; the result goes into time-out texts, not into
// deadlines.
long long millis(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::string dump(const nlohmann::json& message) {
    // With the default handler dump() throws on invalid UTF-8. The replace handler writes U+FFFD
    // instead, so a stray byte in a parameter cannot end a command with an exception.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only these events are ever waited for; the rest are acted on or dropped when they arrive.
bool is_kept(const DevToolsEvent& event) {
    if (event.method == "Target.detachedFromTarget") return true;
    // A wait for an event that is not accepted here can only run into its deadline, since
    // file_event() drops it. A new kind of wait therefore needs its event added here too.
    return event.method == "Page.lifecycleEvent" && string_member(event.params, "name") == "load";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
long unicode_escape_at(const std::string& text, std::size_t at) {
    // The length test comes first and covers all six characters, so the indexing here and in the
    // loop stays inside the text, even when the caller passes a position past the end.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        // Four hex digits, highest first: "d83d" gives 13, 216, 3459 and then 55357, which is
        // 0xD83D.
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

std::string string_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return "";
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

void replace_lone_surrogate_escapes(std::string& json_text) {
    // Outside strings JSON has no backslash, so every backslash starts an escape.
    std::size_t i = 0;
    while (i < json_text.size()) {
        if (json_text[i] != '\\') {
            ++i;
            continue;
        }
        const long unit = unicode_escape_at(json_text, i);
        if (unit < 0) {
            i += 2;
            continue;
        }
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high) {
            const long next = unicode_escape_at(json_text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 12;
                continue;
            }
        }
        // Four digits replace four digits, so the length and all later positions stay the same. A
        // low surrogate that reaches this line had no high one before it, because pairs were
        // skipped above.
        if (high || low) json_text.replace(i + 2, 4, "fffd");
        i += 6;
    }
}

DevToolsConnection::DevToolsConnection(std::unique_ptr<BrowserProcess> process, std::chrono::milliseconds call_timeout)
    : process_(std::move(process)), call_timeout_(call_timeout) {}

DevToolsConnection::~DevToolsConnection() = default;

Error DevToolsConnection::broken(Error error) {
    // Keeps the first cause, which later calls report, while the current caller still gets its own
    // error.
    if (!broken_) broken_ = error;
    return error;
}

Result<void> DevToolsConnection::send(const nlohmann::json& message, Clock::time_point deadline) {
    auto sent = process_->send(dump(message), deadline);
    // A failed send marks the whole connection as broken, a missed deadline included if the
    // process reports that as an error; later calls then fail without touching the pipe.
    if (!sent) return tl::unexpected(broken(sent.error()));
    return {};
}

Result<std::optional<nlohmann::json>> DevToolsConnection::read_one(Clock::time_point deadline) {
    auto text = process_->receive(deadline);
    if (!text) return tl::unexpected(broken(text.error()));
    // Running out of time while reading is not a failure of the connection: broken_ stays unset
    // and the next call may go on reading.
    if (!*text) return std::optional<nlohmann::json>();  // deadline
    std::string& raw = **text;
    // Has to run before the parse, which would reject a lone surrogate and so turn one bad page
    // string into a broken connection.
    replace_lone_surrogate_escapes(raw);
    // With exceptions switched off, bad input gives a discarded value, which is tested below.
    auto message = nlohmann::json::parse(raw, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return tl::unexpected(broken(Error("The browser sent a message that is not valid JSON")));
    }
    // An "id" marks an answer, whichever command it belongs to; call() compares the number.
    if (message.contains("id")) return std::optional<nlohmann::json>(std::move(message));

    DevToolsEvent event{string_member(message, "method"), string_member(message, "sessionId"),
                        message.contains("params") ? std::move(message["params"]) : nlohmann::json::object()};
    file_event(std::move(event));
    // Filing an event can itself send a dialog answer, and that send may have failed. Its error is
    // kept in broken_ and comes out here.
    if (broken_) return tl::unexpected(*broken_);
    return std::optional<nlohmann::json>(nlohmann::json());
}

void DevToolsConnection::file_event(DevToolsEvent event) {
    if (event.method == "Page.javascriptDialogOpening") {
        // An open dialog stops the page's scripts and its closing; nobody is there to answer it.
        nlohmann::json answer = {{"id", ++next_id_},
                                 {"method", "Page.handleJavaScriptDialog"},
                                 {"params", {{"accept", true}}},
                                 {"sessionId", event.session_id}};
        (void)send(answer, default_deadline());
        return;
    }
    if (event.method == "Inspector.targetCrashed" && !event.session_id.empty()) {
        // emplace() leaves an existing entry alone, so the first reason stays: a crash followed by
        // a detach is still reported as "The page crashed".
        lost_tabs_.emplace(event.session_id, "The page crashed");
    } else if (event.method == "Inspector.detached" && !event.session_id.empty()) {
        lost_tabs_.emplace(event.session_id, "The tab was detached: " + string_member(event.params, "reason"));
    } else if (event.method == "Target.detachedFromTarget") {
        // The tab that went away is named in the parameters; the event's own session id is not
        // used for it.
        const auto detached = string_member(event.params, "sessionId");
        if (!detached.empty()) lost_tabs_.emplace(detached, "The tab was closed");
    }
    if (!is_kept(event)) return;
    events_.push_back(std::move(event));
    // At the limit the oldest event goes, so the 257th arrival pushes out the first.
    if (events_.size() > MAX_KEPT_EVENTS) events_.pop_front();
}

std::optional<Error> DevToolsConnection::tab_loss(const std::string& session_id) const {
    if (session_id.empty()) return std::nullopt;
    const auto found = lost_tabs_.find(session_id);
    if (found == lost_tabs_.end()) return std::nullopt;
    return Error(found->second);
}

std::optional<Error> DevToolsConnection::fatal_error(const std::string& session_id) const {
    // A broken connection comes before a lost tab, since it affects every session.
    if (broken_) return broken_;
    return tab_loss(session_id);
}

Result<nlohmann::json> DevToolsConnection::call(std::string_view method, nlohmann::json params,
                                                const std::string& session_id, Clock::time_point deadline,
                                                bool fail_on_tab_loss) {
    if (broken_) return tl::unexpected(*broken_);
    // Checked before sending, so a command to a tab already known to be lost fails at once.
    // Callers that must still reach the browser about such a tab switch the check off.
    if (fail_on_tab_loss) {
        if (auto loss = tab_loss(session_id)) return tl::unexpected(*loss);
    }
    const auto started = Clock::now();
    const auto id = ++next_id_;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session_id.empty()) message["sessionId"] = session_id;
    if (auto sent = send(message, deadline); !sent) return tl::unexpected(sent.error());

    while (true) {
        auto answer = read_one(deadline);
        if (!answer) return tl::unexpected(answer.error());
        if (!*answer) {
            return fail(fmt::format("Timed out after {} ms waiting for the browser to answer {}",
                                    millis(Clock::now() - started), method));
        }
        const auto& reply = **answer;
        const auto reply_id = reply.find("id");
        // Events come back as a null value, in which find() finds nothing. Answers with another
        // number are passed over too: if command 7 timed out and command 8 is waiting, a late
        // answer 7 is dropped here.
        if (reply_id != reply.end() && reply_id->is_number_integer() && reply_id->get<std::int64_t>() == id) {
            if (const auto error = reply.find("error"); error != reply.end()) {
                const auto text = string_member(*error, "message");
                return fail(fmt::format("{} failed: {}", method, text.empty() ? dump(*error) : text));
            }
            const auto result = reply.find("result");
            // A success without a result becomes an empty object, so callers can look up members
            // without a null check.
            return result != reply.end() ? *result : nlohmann::json::object();
        }
        // The message just read may have been the one reporting the loss. Without this check the
        // call would wait for its deadline.
        if (fail_on_tab_loss) {
            if (auto loss = tab_loss(session_id)) return tl::unexpected(*loss);
        }
    }
}

Result<nlohmann::json> DevToolsConnection::call(std::string_view method, nlohmann::json params,
                                                const std::string& session_id) {
    return call(method, std::move(params), session_id, default_deadline());
}

Result<DevToolsEvent> DevToolsConnection::wait_for_event(const EventMatch& match, const std::string& session_id,
                                                         Clock::time_point deadline, std::string_view what) {
    const auto started = Clock::now();
    while (true) {
        // Kept events are searched before the error checks, so an event that arrived before a
        // crash or a broken pipe is still handed out.
        const auto found = std::find_if(events_.begin(), events_.end(), match);
        if (found != events_.end()) {
            DevToolsEvent event = std::move(*found);
            // Each event is given out once; a second wait with the same match needs another
            // arrival.
            events_.erase(found);
            return event;
        }
        if (broken_) return tl::unexpected(*broken_);
        if (auto loss = tab_loss(session_id)) return tl::unexpected(*loss);
        // An event read here is filed into events_ and found on the next turn. Answers that turn
        // up during a wait are dropped, as no call is pending.
        auto message = read_one(deadline);
        if (!message) return tl::unexpected(message.error());
        if (!*message) {
            return fail(fmt::format("Timed out after {} ms waiting for {}", millis(Clock::now() - started), what));
        }
    }
}

void DevToolsConnection::forget_events(const std::string& session_id, std::string_view method) {
    std::erase_if(events_, [&](const DevToolsEvent& event) {
        return event.session_id == session_id && event.method == method;
    });
}

void DevToolsConnection::end(std::chrono::milliseconds grace) {
    if (!broken_) {
        // Goes to the process directly rather than through send(), because a failed farewell
        // changes nothing: stop() follows either way.
        nlohmann::json close = {{"id", ++next_id_}, {"method", "Browser.close"}, {"params", nlohmann::json::object()}};
        (void)process_->send(dump(close), Clock::now() + grace);
    }
    // Replaces any earlier cause, so calls made after this point report the end of the browser.
    broken_ = Error("The browser has ended");
    process_->stop(grace);
}

}  // namespace sitelens::spa_renderer
