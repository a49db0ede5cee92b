// A headless Chromium driven over the DevTools protocol through a pipe (no network port is
// opened). Each Browser is its own child process with a fresh private profile; it ends, with every
// helper process it started, when the Browser object is destroyed. Tabs live in tab.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sitelens/http/address_guard.h"
#include "sitelens/spa_renderer/tab.h"
#include "sitelens/types/error.h"

namespace sitelens::spa_renderer {

class DevToolsConnection;
class GuardProxy;

struct LaunchOptions {
    std::string program = "/usr/bin/chromium";
    // Added after the default flags (headless, no GPU, no first-run, no traffic of the browser's
    // own, the pipe, and --no-sandbox only when running as root).
    std::vector<std::string> extra_args;
    // Until the browser answers its first command.
    std::chrono::milliseconds launch_timeout{30'000};
    // Bound on every protocol call that has no time-out of its own.
    std::chrono::milliseconds call_timeout{30'000};
    // How long a closing browser may take to exit before it is killed.
    std::chrono::milliseconds close_grace{3'000};
    // When set, the browser is confined: every connection it makes goes through a proxy of ours
    // that connects only to addresses this guard allows.
    std::shared_ptr<const http::AddressGuard> guard;
};

// Whether browsers are started without Chromium's sandbox, which refuses to run as root.
bool runs_without_sandbox();

class Browser {
public:
    static Result<Browser> launch(const LaunchOptions& options = {});

    Browser(Browser&& other) noexcept;
    Browser& operator=(Browser&& other) noexcept;
    // Asks the browser to close, kills it and its helpers after the grace period, and removes its
    // private folder.
    ~Browser();

    // A new blank tab, attached and ready for navigation.
    Result<Tab> new_tab();

    // For diagnostics and tests: the child's process id (-1 once ended) and its private folder.
    pid_t pid() const;
    std::filesystem::path private_dir() const;
    // The proxy of a confined browser; none otherwise.
    const GuardProxy* proxy() const { return proxy_.get(); }

private:
    Browser(std::shared_ptr<DevToolsConnection> connection, std::chrono::milliseconds close_grace,
            std::unique_ptr<GuardProxy> proxy);
    void end();

    std::shared_ptr<DevToolsConnection> connection_;
    std::chrono::milliseconds close_grace_;
    // Outlives the browser process: it is stopped only after the browser has ended.
    std::unique_ptr<GuardProxy> proxy_;
};

}  // namespace sitelens::spa_renderer
