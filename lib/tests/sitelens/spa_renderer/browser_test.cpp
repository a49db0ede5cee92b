// Tests of the DevTools-pipe browser client against a real headless Chromium and a local server.
#include "sitelens/spa_renderer/browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/browser_support.h"
#include "support/local_server.h"

namespace sitelens::spa_renderer {
namespace {

using namespace std::chrono_literals;
using test_support::BrowserScope;
using test_support::LocalServer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// An alert stops the page until someone answers it; a paragraph appears 300 ms after load;
// leaving the page sends a beacon.
constexpr const char* PAGE = R"(<!doctype html><html><head><title>t</title></head><body><div id="root"></div>
<script>
alert('Welcome');
window.addEventListener('load', () => setTimeout(() => {
  const p = document.createElement('p');
  p.id = 'built';
  p.textContent = 'Built after load';
  document.getElementById('root').appendChild(p);
}, 300));
window.addEventListener('pagehide', () => navigator.sendBeacon('/beacon', 'bye'));
</script></body></html>)";

// A port nothing listens on (bound once, then released).
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(Browser, DrivesATabThroughEveryOperation) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    LocalServer server;
    std::atomic<int> beacons{0};
    server.server().Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
    server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(PAGE, "text/html; charset=utf-8");
    });
    server.server().Post("/beacon", [&](const httplib::Request&, httplib::Response&) { ++beacons; });
    server.start();

    std::optional<Tab> orphan;
    {
        auto browser = Browser::launch();
        ASSERT_TRUE(browser) << browser.error().display();
        const auto dir = browser->private_dir();
        EXPECT_EQ(dir.parent_path(), scope.dir());
        EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);

        auto tab = browser->new_tab();
        ASSERT_TRUE(tab) << tab.error().display();
        {
            auto step = tab->navigate(server.url("/start"));
            ASSERT_TRUE(step) << step.error().display();
        }
        {
            auto step = tab->wait_until_navigated();
            ASSERT_TRUE(step) << step.error().display();
        }
        auto built = tab->wait_for_element("#built", 10s);
        ASSERT_TRUE(built) << built.error().display();

        auto text = tab->evaluate("document.getElementById('built').textContent", false);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(text->type, "string");
        EXPECT_EQ(text->text, "Built after load");
        EXPECT_EQ(text->json, "\"Built after load\"");

        auto awaited = tab->evaluate("new Promise(resolve => setTimeout(() => resolve(6 * 7), 50))", true);
        ASSERT_TRUE(awaited) << awaited.error().display();
        EXPECT_EQ(awaited->type, "number");
        EXPECT_EQ(awaited->json, "42");
        EXPECT_FALSE(awaited->text);

        // Broken UTF-16 in page text arrives as U+FFFD instead of breaking the connection.
        auto broken = tab->evaluate("'a\\uD800b'", false);
        ASSERT_TRUE(broken) << broken.error().display();
        EXPECT_EQ(broken->text, "a\xEF\xBF\xBD" "b");

        auto thrown = tab->evaluate("throw new Error('boom')", false);
        ASSERT_FALSE(thrown);
        EXPECT_EQ(thrown.error().display(), "Script failed: Error: boom");

        auto missing = tab->wait_for_element("#never", 300ms);
        ASSERT_FALSE(missing);
        EXPECT_THAT(missing.error().display(), StartsWith("Timed out after "));
        EXPECT_THAT(missing.error().display(), HasSubstr(" ms waiting for an element matching \"#never\""));

        auto invalid = tab->wait_for_element("[", 5s);
        ASSERT_FALSE(invalid);
        EXPECT_THAT(invalid.error().display(), StartsWith("Invalid selector: SyntaxError"));

        // Closing runs the page's unload handlers: its beacon reaches the server.
        auto closed = tab->close();
        ASSERT_TRUE(closed) << closed.error().display();
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (beacons == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(beacons, 1);

        auto second = browser->new_tab();
        ASSERT_TRUE(second) << second.error().display();
        auto refused = second->navigate("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "Navigation failed: net::ERR_CONNECTION_REFUSED");
        orphan = std::move(*second);
    }
    auto late = orphan->evaluate("1", false);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "The browser has ended");
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

TEST(Browser, BrowserThatDiesIsAnErrorNeverAHang) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    LaunchOptions options;
    // Far longer than the test may take: an error here can only come from the browser's end.
    options.call_timeout = 600s;
    {
        // Killed while a call waits for its answer.
        auto browser = Browser::launch(options);
        ASSERT_TRUE(browser) << browser.error().display();
        auto tab = browser->new_tab();
        ASSERT_TRUE(tab) << tab.error().display();
        const pid_t pid = browser->pid();
        std::thread killer([pid] {
            std::this_thread::sleep_for(500ms);
            ::kill(pid, SIGKILL);
        });
        auto never = tab->evaluate("new Promise(() => {})", true);
        killer.join();
        ASSERT_FALSE(never);
        EXPECT_EQ(never.error().display(), "The browser closed its DevTools pipe");
        auto after = tab->evaluate("1", false);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().display(), "The browser closed its DevTools pipe");
        EXPECT_FALSE(browser->new_tab());
    }
    {
        // Killed between calls: the next command meets a pipe without a reader (EPIPE, and a
        // SIGPIPE that must not end this process).
        auto browser = Browser::launch(options);
        ASSERT_TRUE(browser) << browser.error().display();
        auto tab = browser->new_tab();
        ASSERT_TRUE(tab) << tab.error().display();
        ::kill(browser->pid(), SIGKILL);
        std::this_thread::sleep_for(1s);
        auto after = tab->evaluate("1", false);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().display(), "The browser closed its DevTools pipe");
    }
    EXPECT_THAT(scope.leftovers(), IsEmpty());
}

TEST(Browser, LaunchFailuresAreErrorsAndLeaveNothingBehind) {
    // A stand-in that complains and then never speaks on the pipe.
    char script_dir_pattern[] = "/tmp/qm-fake-browser-XXXXXX";
    ASSERT_NE(::mkdtemp(script_dir_pattern), nullptr);
    const std::filesystem::path script_dir(script_dir_pattern);
    const auto silent = script_dir / "silent-browser";
    std::ofstream(silent) << "#!/bin/sh\necho 'first line' >&2\necho 'fatal: no usable display' >&2\nexec sleep 30\n";
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);

    BrowserScope scope;
    struct Case {
        std::string program;
        std::string expected;
    };
    const Case cases[] = {
        {"/nonexistent/chromium",
         "Could not launch the browser: Could not start /nonexistent/chromium: No such file or directory"},
        {"/bin/false", "Could not launch the browser: The browser closed its DevTools pipe"},
        {silent.string(), "Could not launch the browser: Timed out after "},
    };
    for (const auto& c : cases) {
        LaunchOptions options;
        options.program = c.program;
        options.launch_timeout = 500ms;
        auto browser = Browser::launch(options);
        ASSERT_FALSE(browser) << c.program;
        EXPECT_THAT(browser.error().display(), StartsWith(c.expected)) << c.program;
    }
    LaunchOptions options;
    options.program = silent.string();
    options.launch_timeout = 500ms;
    auto browser = Browser::launch(options);
    ASSERT_FALSE(browser);
    EXPECT_THAT(browser.error().display(), HasSubstr("waiting for the browser to answer Browser.getVersion: "
                                                     "fatal: no usable display"));
    EXPECT_THAT(scope.leftovers(), IsEmpty());
    std::filesystem::remove_all(script_dir);
}

}  // namespace
}  // namespace sitelens::spa_renderer
