// Fuzzes the DevTools pipe: its NUL framing and the reading and filing of messages. The browser is
// stood in for by a child that echoes the pipe back, so the input's bytes come back as what the
// browser sent (a NUL inside the input ends a message), followed by the echo of a command of our
// own, whose arrival ends the call. A connection the input broke is replaced by a fresh one.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sitelens/spa_renderer/browser_process.h"
#include "sitelens/spa_renderer/devtools_connection.h"

namespace spa = sitelens::spa_renderer;

namespace {

std::unique_ptr<spa::DevToolsConnection> connect() {
    auto process = spa::BrowserProcess::start("/bin/sh", {"-c", "exec cat <&3 >&4"});
    if (!process) {
        std::fprintf(stderr, "devtools_fuzz: no echo process: %s\n", process.error().display().c_str());
        std::abort();
    }
    return std::make_unique<spa::DevToolsConnection>(std::move(*process), std::chrono::milliseconds(5000));
}

// The messages of `input` (NUL-separated) that read as JSON objects, once lone surrogate escapes,
// which the connection mends, are taken out.
std::string json_objects(std::string_view input) {
    std::string kept;
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\0'), input.size());
        const std::string_view message = input.substr(0, end);
        std::string probe(message);
        for (std::size_t at = probe.find("\\u"); at != std::string::npos; at = probe.find("\\u", at + 1)) {
            if (at + 6 <= probe.size() && (probe[at + 2] == 'd' || probe[at + 2] == 'D')) probe.replace(at + 2, 1, "0");
        }
        const auto value = nlohmann::json::parse(probe, nullptr, false);
        if (!value.is_discarded() && value.is_object()) {
            if (!kept.empty()) kept.push_back('\0');
            kept.append(message);
        }
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    return kept;
}

}  // namespace

// The first byte picks how the rest is sent: a sixteenth of the inputs go as they are (and mostly
// break the connection, which costs a fresh process); the rest keep only the messages that read
// as JSON objects, so the reading and filing of messages gets most of the time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static std::unique_ptr<spa::DevToolsConnection> connection;
    if (!connection || connection->fatal_error("")) connection = connect();
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string messages = data[0] % 16 == 0 ? std::string(rest) : json_objects(rest);
    const auto deadline = spa::Clock::now() + std::chrono::seconds(5);
    if (!connection->process().send(messages, deadline)) {
        connection.reset();
        return 0;
    }
    // Reads what the input became until the echo of this command, or until a message broke the
    // connection; an answer the input forged for this command's id ends it early, and the echo
    // left behind is read as a stray answer next time.
    (void)connection->call("Fuzz.end", nlohmann::json::object(), "", deadline, false);
    if (connection->fatal_error("")) {
        connection.reset();
        return 0;
    }
    (void)connection->wait_for_event([](const spa::DevToolsEvent&) { return true; }, "", spa::Clock::now(), "any event");
    (void)connection->fatal_error("page-1");
    connection->forget_events("page-1", "Page.loadEventFired");
    return 0;
}
