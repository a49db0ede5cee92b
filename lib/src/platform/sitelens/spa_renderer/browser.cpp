// Launching and ending a headless Chromium, and opening tabs in it.
#include "sitelens/spa_renderer/browser.h"

#include <unistd.h>

#include <fmt/format.h>

#include "sitelens/spa_renderer/devtools_connection.h"
#include "sitelens/spa_renderer/guard_proxy.h"

namespace sitelens::spa_renderer {
namespace {

// A fresh profile talks to the world on its own: sign-in's account check, on-demand components
// (the on-device models' manifest), network time, optimisation hints, search-engine preconnects and
// AI Mode eligibility, field trials, domain reliability reports, pings, and a first tab showing the
// search engine's new-tab page. The arguments below turn each off, so the only requests a browser
// makes are the page's own. Two have no switch of their own: the account check and the component
// downloads are sent to a port the browser refuses to connect to (port 1), so they end before any
// connection is made.
std::vector<std::string> default_flags() {
    std::vector<std::string> flags = {
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-search-engine-choice-screen",
        "--disable-field-trial-config",
        "--disable-domain-reliability",
        "--no-pings",
        "--metrics-recording-only",
        "--disable-features=OptimizationHints,MediaRouter,Translate,NetworkTimeServiceQuerying,AimEnabled,"
        "PreconnectToSearch",
        "--gaia-url=https://127.0.0.1:1/",
        "--component-updater=url-source=http://127.0.0.1:1/",
        "--remote-debugging-pipe",
        // The first tab would otherwise open the new-tab page, which is the search engine's site.
        "about:blank",
    };
    if (runs_without_sandbox()) flags.push_back("--no-sandbox");
    return flags;
}

}  // namespace

bool runs_without_sandbox() { return ::geteuid() == 0; }

Result<Browser> Browser::launch(const LaunchOptions& options) {
    auto args = default_flags();
    std::unique_ptr<GuardProxy> proxy;
    if (options.guard) {
        auto started = GuardProxy::start(options.guard);
        if (!started) return tl::unexpected(started.error().wrap("Could not launch the browser"));
        proxy = std::move(*started);
        const auto flags = proxy->browser_flags();
        args.insert(args.end(), flags.begin(), flags.end());
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    auto process = BrowserProcess::start(options.program, std::move(args));
    if (!process) return tl::unexpected(process.error().wrap("Could not launch the browser"));

    auto connection = std::make_shared<DevToolsConnection>(std::move(*process), options.call_timeout);
    // The first answer says the browser is up and speaks the protocol on the pipe.
    auto version = connection->call("Browser.getVersion", nlohmann::json::object(), "",
                                    Clock::now() + options.launch_timeout);
    if (!version) {
        Error error = version.error();
        if (auto line = connection->process().last_log_line(); !line.empty()) {
            error = Error(error.message(), {line});
        }
        connection->end(std::chrono::milliseconds(0));
        return tl::unexpected(error.wrap("Could not launch the browser"));
    }
    return Browser(std::move(connection), options.close_grace, std::move(proxy));
}

Browser::Browser(std::shared_ptr<DevToolsConnection> connection, std::chrono::milliseconds close_grace,
                 std::unique_ptr<GuardProxy> proxy)
    : connection_(std::move(connection)), close_grace_(close_grace), proxy_(std::move(proxy)) {}

Browser::Browser(Browser&& other) noexcept = default;

Browser& Browser::operator=(Browser&& other) noexcept {
    if (this != &other) {
        end();
        connection_ = std::move(other.connection_);
        close_grace_ = other.close_grace_;
        proxy_ = std::move(other.proxy_);
    }
    return *this;
}

Browser::~Browser() { end(); }

void Browser::end() {
    if (connection_) {
        connection_->end(close_grace_);
        connection_.reset();
    }
    proxy_.reset();
}

Result<Tab> Browser::new_tab() {
    if (!connection_) return fail("The browser has ended");
    auto target = connection_->call("Target.createTarget", {{"url", "about:blank"}}, "");
    if (!target) return tl::unexpected(target.error());
    const auto target_id = string_member(*target, "targetId");
    if (target_id.empty()) return fail("The browser did not say which tab it opened");

    auto attached = connection_->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, "");
    if (!attached) return tl::unexpected(attached.error());
    const auto session_id = string_member(*attached, "sessionId");
    if (session_id.empty()) return fail("The browser did not attach to the new tab");

    // Page events (loads, dialogs) flow only once the Page domain is on.
    if (auto enabled = connection_->call("Page.enable", nlohmann::json::object(), session_id); !enabled) {
        return tl::unexpected(enabled.error());
    }
    auto lifecycle = connection_->call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session_id);
    if (!lifecycle) return tl::unexpected(lifecycle.error());
    return Tab(connection_, target_id, session_id);
}

pid_t Browser::pid() const { return connection_ ? connection_->process().pid() : -1; }

std::filesystem::path Browser::private_dir() const {
    return connection_ ? connection_->process().private_dir() : std::filesystem::path();
}

}  // namespace sitelens::spa_renderer
