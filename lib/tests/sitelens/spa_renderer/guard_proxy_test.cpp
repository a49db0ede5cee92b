// Tests of the proxy that confines a browser: the SOCKS5 exchange with a plain socket client, and a
// real headless Chromium that is sent towards an internal server by a redirect, a script, a name
// and subresources. The guard here refuses 127.0.0.1 and allows 127.0.0.2, so both the "outside"
// site and the "internal" one can live on loopback.
#include "sitelens/spa_renderer/guard_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sitelens/spa_renderer/spa_renderer.h"
#include "support/browser_support.h"
#include "support/local_server.h"

namespace sitelens::spa_renderer {
namespace {

using namespace std::chrono_literals;
using test_support::BrowserScope;
using test_support::LocalServer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const http::IpAddress INTERNAL = http::Ipv4Address{0x7F000001};  // 127.0.0.1
const http::IpAddress OUTSIDE = http::Ipv4Address{0x7F000002};   // 127.0.0.2

// Refuses 127.0.0.1 and ::1; knows a few names.
class TestGuard final : public http::AddressGuard {
public:
    Result<std::vector<http::IpAddress>> resolve(const std::string& host) const override {
        const auto found = names_.find(host);
        if (found == names_.end()) return fail("'" + host + "' could not be resolved");
        for (const auto& address : found->second) {
            if (forbidden(address)) return fail("'" + host + "' points at an internal address");
        }
        return found->second;
    }
    std::optional<std::string> check_connect(const std::string& host, const http::IpAddress& address) const override {
        if (forbidden(address)) return "'" + host + "' points at an internal address";
        return std::nullopt;
    }

private:
    static bool forbidden(const http::IpAddress& address) {
        return address == INTERNAL || address == http::IpAddress(http::Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1});
    }
    std::map<std::string, std::vector<http::IpAddress>> names_ = {
        {"site.test", {OUTSIDE}},
        {"intranet.test", {INTERNAL}},
        {"mixed.test", {OUTSIDE, INTERNAL}},
    };
};

// A server that notes every request it gets.
class RecordingServer {
public:
    explicit RecordingServer(std::string host) : server_(std::move(host)) {
        server_.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back(req.method + " " + req.path);
            res.set_content("<html><body>internal secret</body></html>", "text/html");
            return httplib::Server::HandlerResponse::Handled;
        });
        server_.start();
    }
    int port() const { return server_.port(); }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    LocalServer server_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

// A plain client of the proxy.
class SocksClient {
public:
    explicit SocksClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~SocksClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    void send(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void send_text(const std::string& text) const { send(std::vector<std::uint8_t>(text.begin(), text.end())); }
    // Up to `size` bytes; fewer when the proxy closed first.
    std::vector<std::uint8_t> receive(std::size_t size) const {
        std::vector<std::uint8_t> out(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t count = ::recv(fd_, out.data() + got, size - got, 0);
            if (count <= 0) break;
            got += static_cast<std::size_t>(count);
        }
        out.resize(got);
        return out;
    }
    std::string receive_all() const {
        std::string out;
        char chunk[4096];
        while (true) {
            const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
            if (count <= 0) break;
            out.append(chunk, static_cast<std::size_t>(count));
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::vector<std::uint8_t> port_bytes(int port) {
    return {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xFF)};
}

std::vector<std::uint8_t> connect_v4(std::uint32_t address, int port) {
    std::vector<std::uint8_t> out = {5, 1, 0, 1, static_cast<std::uint8_t>(address >> 24),
                                     static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address)};
    for (auto b : port_bytes(port)) out.push_back(b);
    return out;
}

std::vector<std::uint8_t> connect_name(const std::string& name, int port, std::uint8_t command = 1) {
    std::vector<std::uint8_t> out = {5, command, 0, 3, static_cast<std::uint8_t>(name.size())};
    for (const char c : name) out.push_back(static_cast<std::uint8_t>(c));
    for (auto b : port_bytes(port)) out.push_back(b);
    return out;
}

std::unique_ptr<GuardProxy> start_proxy(GuardProxyLimits limits = {}) {
    auto proxy = GuardProxy::start(std::make_shared<TestGuard>(), limits);
    EXPECT_TRUE(proxy) << proxy.error().display();
    return proxy ? std::move(*proxy) : nullptr;
}

TEST(GuardProxy, AnswersEachRequestByTheGuardsDecision) {
    RecordingServer outside("127.0.0.2");
    RecordingServer internal("127.0.0.1");
    auto proxy = start_proxy();
    ASSERT_TRUE(proxy);

    std::vector<std::uint8_t> v6_loopback = {5, 1, 0, 4};
    for (int i = 0; i < 15; ++i) v6_loopback.push_back(0);
    v6_loopback.push_back(1);
    for (auto b : port_bytes(internal.port())) v6_loopback.push_back(b);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        // The reply code; -1 when the proxy closes without one.
        int reply;
    };
    const std::vector<Case> cases = {
        {"allowed address", connect_v4(0x7F000002, outside.port()), 0},
        {"allowed name", connect_name("site.test", outside.port()), 0},
        {"internal address", connect_v4(0x7F000001, internal.port()), 2},
        {"internal address as a name", connect_name("127.0.0.1", internal.port()), 2},
        {"internal IPv6 address", v6_loopback, 2},
        {"name of an internal address", connect_name("intranet.test", internal.port()), 2},
        {"name with an internal address among others", connect_name("mixed.test", internal.port()), 2},
        {"unknown name", connect_name("nowhere.test", outside.port()), 2},
        {"name with a space", connect_name("site.test x", outside.port()), 2},
        {"port 0", connect_v4(0x7F000002, 0), 2},
        {"BIND command", connect_name("site.test", outside.port(), 2), 7},
        {"UDP ASSOCIATE command", connect_name("site.test", outside.port(), 3), 7},
        {"unknown address type", {5, 1, 0, 9, 1, 2, 3, 4, 0, 80}, 8},
        {"SOCKS4 request", {4, 1, 0, 80, 127, 0, 0, 1}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SocksClient client(proxy->port());
        ASSERT_TRUE(client.connected());
        if (c.request.front() == 5) {
            client.send({5, 1, 0});
            EXPECT_EQ(client.receive(2), (std::vector<std::uint8_t>{5, 0}));
        }
        client.send(c.request);
        const auto reply = client.receive(10);
        if (c.reply < 0) {
            EXPECT_THAT(reply, IsEmpty());
            continue;
        }
        ASSERT_EQ(reply.size(), 10u);
        EXPECT_EQ(reply[0], 5);
        EXPECT_EQ(reply[1], c.reply);
        if (c.reply == 0) {
            client.send_text("GET /through HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            EXPECT_THAT(client.receive_all(), HasSubstr("internal secret"));  // the recording server's page
        }
    }
    EXPECT_THAT(internal.seen(), IsEmpty());
    EXPECT_EQ(outside.seen(), (std::vector<std::string>{"GET /through", "GET /through"}));
    EXPECT_THAT(proxy->refused(), Contains("127.0.0.1:" + std::to_string(internal.port())));
    EXPECT_THAT(proxy->refused(), Contains("[::1]:" + std::to_string(internal.port())));
    EXPECT_THAT(proxy->refused(), Contains("intranet.test:" + std::to_string(internal.port())));
}

TEST(GuardProxy, RefusesAClientThatOffersOnlyPasswords) {
    auto proxy = start_proxy();
    ASSERT_TRUE(proxy);
    SocksClient client(proxy->port());
    client.send({5, 1, 2});
    EXPECT_EQ(client.receive(2), (std::vector<std::uint8_t>{5, 0xFF}));
    EXPECT_THAT(client.receive(1), IsEmpty());
}

TEST(GuardProxy, ClosesConnectionsBeyondItsLimitAndSilentOnes) {
    auto proxy = start_proxy({.max_connections = 2, .handshake_timeout = 2s});
    ASSERT_TRUE(proxy);
    SocksClient first(proxy->port());
    SocksClient second(proxy->port());
    // Both sit in their handshake; the next one is over the limit.
    SocksClient third(proxy->port());
    third.send({5, 1, 0});
    EXPECT_THAT(third.receive(2), IsEmpty());
    // A client that says nothing is closed at the end of the handshake time.
    EXPECT_THAT(first.receive(1), IsEmpty());
    EXPECT_THAT(second.receive(1), IsEmpty());
    // Their slots are free again.
    SocksClient fourth(proxy->port());
    fourth.send({5, 1, 0});
    EXPECT_EQ(fourth.receive(2), (std::vector<std::uint8_t>{5, 0}));
}

TEST(GuardProxy, StoppingEndsRelayedConnections) {
    RecordingServer outside("127.0.0.2");
    auto proxy = start_proxy();
    ASSERT_TRUE(proxy);
    SocksClient client(proxy->port());
    client.send({5, 1, 0});
    ASSERT_EQ(client.receive(2).size(), 2u);
    client.send(connect_v4(0x7F000002, outside.port()));
    ASSERT_EQ(client.receive(10).size(), 10u);
    proxy.reset();
    EXPECT_THAT(client.receive(1), IsEmpty());
}

// A UDP socket on the internal address that counts the datagrams it gets.
class UdpSink {
public:
    UdpSink() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpSink() { ::close(fd_); }
    int port() const { return port_; }
    std::size_t received() const {
        char datagram[2048];
        while (::recv(fd_, datagram, sizeof datagram, 0) >= 0) ++count_;
        return count_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    mutable std::size_t count_ = 0;
};

// One browser per page, as the crawl renders: confined by the test guard, or not at all.
Result<RenderedPage> render(const std::string& url, bool confined) {
    LaunchOptions options;
    if (confined) options.guard = std::make_shared<TestGuard>();
    auto renderer = SPARenderer::create("QuillmarkTest/1.0 (proxy)", std::move(options));
    if (!renderer) return tl::unexpected(renderer.error());
    return renderer->render(url);
}

TEST(GuardProxy, ConfinedBrowserReachesNothingInside) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    RecordingServer internal("127.0.0.1");
    const std::string inside = "http://127.0.0.1:" + std::to_string(internal.port());
    // WebRTC's STUN requests and QUIC-based transports would arrive here, outside any proxy.
    const UdpSink udp;
    const std::string udp_target = "127.0.0.1:" + std::to_string(udp.port());
    LocalServer site("127.0.0.2");
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<html><body><p>outside page</p><img src=\"" + inside + "/pixel.png\">"
            "<iframe src=\"http://intranet.test:" + std::to_string(internal.port()) + "/frame\"></iframe><script>"
            "fetch('" + inside + "/api').catch(() => {});"
            "try { new WebTransport('https://" + udp_target + "/').ready.catch(() => {}); } catch (e) {}"
            "try { const pc = new RTCPeerConnection({iceServers: [{urls: 'stun:" + udp_target + "'}]});"
            " pc.createDataChannel('x'); pc.createOffer().then(o => pc.setLocalDescription(o)); } catch (e) {}"
            "</script></body></html>",
            "text/html");
    });
    site.server().Get("/go", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(inside + "/secret", 302);
    });
    site.server().Get("/move", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><p>moving</p><script>location.href = '" + inside + "/moved';</script></body></html>",
                        "text/html");
    });
    site.start();

    // Unconfined, the page's subresources and scripts reach inside: what a guarded crawl must not
    // allow.
    {
        auto page = render(site.url("/"), false);
        ASSERT_TRUE(page) << page.error().display();
        EXPECT_THAT(internal.seen(), Contains("GET /api"));
        EXPECT_GT(udp.received(), 0u);
    }
    const auto seen_unconfined = internal.seen().size();
    const auto datagrams_unconfined = udp.received();

    {
        auto page = render(site.url("/"), true);
        ASSERT_TRUE(page) << page.error().display();
        EXPECT_THAT(page->html, HasSubstr("outside page"));
    }
    // A redirect, a script and a name each take the browser towards the inside.
    for (const std::string& url :
         {site.url("/go"), site.url("/move"), "http://intranet.test:" + std::to_string(internal.port()) + "/secret"}) {
        SCOPED_TRACE(url);
        auto page = render(url, true);
        ASSERT_FALSE(page) << page->html;
        EXPECT_THAT(page.error().display(), HasSubstr("Navigation failed"));
    }
    EXPECT_EQ(internal.seen().size(), seen_unconfined) << ::testing::PrintToString(internal.seen());
    EXPECT_EQ(udp.received(), datagrams_unconfined);
    EXPECT_EQ(scope.leftovers(), std::vector<std::string>{});
}

// The test guard's decisions, noting every host the proxy asks it about.
class AskedGuard final : public http::AddressGuard {
public:
    Result<std::vector<http::IpAddress>> resolve(const std::string& host) const override {
        note(host);
        return decisions_.resolve(host);
    }
    std::optional<std::string> check_connect(const std::string& host, const http::IpAddress& address) const override {
        note(host);
        return decisions_.check_connect(host, address);
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    void note(const std::string& host) const {
        std::lock_guard lock(mutex_);
        asked_.push_back(host);
    }
    TestGuard decisions_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
};

// A fresh browser would ask for Google's sign-in, update, component, optimisation-hint and search
// hosts on its own, in its first seconds; confined, it asks the proxy for the page's origin and
// nothing else while it renders (at least 4 s).
TEST(GuardProxy, ConfinedBrowserAsksForNothingButThePage) {
    QM_REQUIRE_CHROMIUM();
    BrowserScope scope;
    // Its page has no subresources.
    RecordingServer site("127.0.0.2");
    const auto guard = std::make_shared<AskedGuard>();
    std::vector<std::string> refused;
    {
        LaunchOptions options;
        options.guard = guard;
        auto renderer = SPARenderer::create("QuillmarkTest/1.0 (quiet)", std::move(options));
        ASSERT_TRUE(renderer) << renderer.error().display();
        auto page = renderer->render("http://127.0.0.2:" + std::to_string(site.port()) + "/");
        ASSERT_TRUE(page) << page.error().display();
        EXPECT_THAT(page->html, HasSubstr("internal secret"));
        refused = renderer->browser().proxy()->refused();
    }

    EXPECT_THAT(refused, IsEmpty());
    EXPECT_THAT(guard->asked(), ::testing::Each(std::string("127.0.0.2")));
    EXPECT_THAT(guard->asked(), ::testing::Not(IsEmpty()));
    // The page and, at most, its origin's icon.
    for (const auto& request : site.seen()) EXPECT_THAT(request, ::testing::AnyOf("GET /", "GET /favicon.ico"));
    EXPECT_EQ(scope.leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace sitelens::spa_renderer
