// A guarded crawl in headless-browser mode inside a private network namespace: an "outside" site at
// an address the guard allows (11.0.0.1 on the namespace's loopback device, named site.test) whose
// page /go redirects to an internal server at 127.0.0.1:8081 and which links to
// intranet.site.test, a name of 127.0.0.1. The internal servers must receive nothing, and both
// pages must take the fetch-failure path. The outer test makes the namespace (root only) and runs
// the inner one inside it, in a fresh process of this binary.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "crawl_logic/crawl_logic.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/storage/crawl_database.h"
#include "support/browser_support.h"
#include "support/local_server.h"
#include "support/log_capture.h"

// Proves from the receiving end that a guarded browser crawl does not reach internal servers,
// whether the way there is a redirect, a linked name or an embedded image. The outer test forks;
// the child moves itself into new network and mount namespaces and executes this binary again with
// a filter for the inner test, which an environment variable allows to run. The inner test sets up
// addresses and names first, since its servers bind to them, then crawls, and finally compares the
// servers' request lists, the stored rows, the raw files and the log.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::LocalServer;
using test_support::LogCapture;
using ::testing::IsEmpty;

constexpr const char* INSIDE_MARK = "QM_TEST_PRIVATE_NETWORK";
constexpr const char* OUTSIDE_ADDRESS = "11.0.0.1";
constexpr const char* SECRET = "internal secret text";

// Brings loopback up and gives it the outside address too, and names both sites in an /etc/hosts
// seen only inside this mount namespace. Returns what failed, or "".
std::string set_up_private_network(const fs::path& dir) {
    // A new mount namespace keeps the propagation type of the mounts it copies, so without this
    // the bind mount below could spread to the machine's own /etc/hosts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "making mounts private";
    const fs::path hosts = dir / "hosts";
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the file is mounted.
    std::ofstream(hosts) << "127.0.0.1 localhost\n" << OUTSIDE_ADDRESS << " site.test\n127.0.0.1 intranet.site.test\n";
    if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return "mounting /etc/hosts";

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return "opening a socket";
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    // The current flags are read first so that the next call adds to them instead of clearing the
    // others. Each later ioctl runs only if those before it succeeded.
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    ifreq alias{};
    std::strcpy(alias.ifr_name, "lo:1");
    auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    ::inet_pton(AF_INET, OUTSIDE_ADDRESS, &address->sin_addr);
    ok = ok && ::ioctl(s, SIOCSIFADDR, &alias) == 0;
    ::close(s);
    return ok ? "" : std::string("configuring loopback: ") + std::strerror(errno);
}

// A server that notes every request and answers each with the secret.
class InternalServer {
public:
    explicit InternalServer(int port) {
        // A pre-routing handler runs before any route is matched, so a request is noted whatever
        // its method or path, and Handled ends the processing there.
        server_.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back(req.method + " " + req.get_header_value("Host") + req.path);
            res.set_content(std::string("<html><body><h1>") + SECRET + "</h1></body></html>", "text/html");
            return httplib::Server::HandlerResponse::Handled;
        });
        // Started only once the handler is in place, so no request can arrive unnoted.
        server_.start(port);
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    LocalServer server_{"127.0.0.1"};
    // Requests are noted on the server's threads while the test thread reads the list; mutable
    // lets the const reader lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

TEST(GuardedBrowserCrawl, BrowserReachesNothingInside) {
    QM_REQUIRE_CHROMIUM();
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";

    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=GuardedBrowserCrawl.InsideAPrivateNetwork";
    std::vector<char*> argv = {program.data(), filter.data(), nullptr};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string(INSIDE_MARK) + "=1");
    std::vector<char*> envp;
    // Pointers are collected only after the last push_back, because a growing vector may move its
    // strings and leave earlier pointers dangling.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Status 77 tells the parent that the namespace was refused, which becomes a skip; 127
        // after a failed execve counts as a failure. _exit keeps the child from running the
        // parent's exit handlers.
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) ::_exit(77);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child ends, so only EINTR repeats it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the inner test ended by a signal";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the inner test failed; its output is above";
}

TEST(GuardedBrowserCrawl, InsideAPrivateNetwork) {
    // An ordinary run of the whole binary also gets here; without the marker the mounts and
    // addresses below would be applied to the machine itself.
    if (std::getenv(INSIDE_MARK) == nullptr) {
        GTEST_SKIP() << "runs only inside the namespace GuardedBrowserCrawl.BrowserReachesNothingInside makes";
    }
    test_support::BrowserScope scope;
    const fs::path dir = scope.dir() / "crawl";
    fs::create_directories(dir);
    const auto failed = set_up_private_network(dir);
    ASSERT_EQ(failed, "");

    InternalServer redirect_target(8081);
    // The intranet link names no port, so a browser following it would arrive at port 80 of
    // 127.0.0.1. The outside site can use port 80 too because it binds another address.
    InternalServer named_inside(80);
    LocalServer site(OUTSIDE_ADDRESS);
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!DOCTYPE html><html><head><title>Outside</title></head><body><h1>Outside home</h1>"
            "<a href=\"/go\">go</a> <a href=\"http://intranet.site.test/secret\">intranet</a>"
            "<img src=\"http://127.0.0.1:8081/pixel.png\" alt=\"\"></body></html>",
            "text/html");
    });
    site.server().Get("/go", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:8081/secret", 302);
    });
    site.start(80);

    auto config = crawl_config::CrawlConfig::with_url("http://site.test/");
    const std::string db_path = (dir / "crawl.db").string();
    config.db_path = db_path;
    config.rate_limit = 0;
    config.concurrent_requests = 2;
    config.spa = true;
    config.enable_net_guard = true;
    LogCapture log;
    const auto plan = std::make_shared<const crawl_config::CrawlPlan>(crawl_config::CrawlPlan::from(config));
    sitelens::runtime::Runtime runtime({.worker_threads = plan->page_workers, .max_blocking_threads = plan->blocking_threads});
    const auto session = crawl_logic::crawl_with_session_for_job(config, plan, std::nullopt, runtime);
    runtime.shutdown();
    ASSERT_TRUE(session) << session.error().display();
    // Success may still carry no session, so both layers are checked before **session reads
    // through them.
    ASSERT_TRUE(*session);

    EXPECT_THAT(redirect_target.seen(), IsEmpty());
    EXPECT_THAT(named_inside.seen(), IsEmpty());

    const auto db = sitelens::storage::CrawlDatabase::create(db_path);
    ASSERT_TRUE(db);
    const auto rows = db->get_pages_by_session(**session);
    ASSERT_TRUE(rows);
    std::vector<std::string> urls;
    for (const auto& row : *rows) urls.push_back(row.url);
    // Shows that the crawl did reach the outside site; otherwise the empty request lists above
    // would prove nothing.
    EXPECT_THAT(urls, ::testing::Contains("http://site.test/"));
    for (const auto& row : *rows) EXPECT_EQ(row.html_content.find(SECRET), std::string::npos) << row.url;
    std::string stored;
    // Searching the raw bytes of each file in the folder also covers tables and side files that
    // the row query does not return.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        stored.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(stored.find(SECRET), std::string::npos);

    for (const char* url : {"http://site.test/go", "http://intranet.site.test/secret"}) {
        // Exactly one line per URL: zero would mean the failure path was not taken, two that it
        // was taken again.
        EXPECT_EQ(log.count_containing(std::string("Content fetch failed for ") + url), 1u) << url;
    }
}

}  // namespace
