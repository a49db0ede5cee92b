// Tests of the network guard: address tables, literal URL checks, the guarded resolver (with the
// system resolver for "localhost" and with scripted lookups), guarded clients against a real local
// server, and the guarded redirect policy.
#include "sitelens/net_guard/net_guard.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sitelens/utils/env.h"
#include "support/local_server.h"

namespace sitelens::net_guard {
namespace {

using namespace std::chrono_literals;
using http::IpAddress;

IpAddress ip(const char* text) {
    const auto parsed = IpAddress::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(IpAddress(http::Ipv4Address{0}));
}

TEST(NetGuard, ForbiddenAddressTables) {
    const std::pair<const char*, bool> cases[] = {
        // IPv4 ranges and their edges
        {"0.1.2.3", true}, {"10.255.0.1", true}, {"100.63.255.255", false}, {"100.64.0.0", true},
        {"100.127.255.255", true}, {"100.128.0.0", false}, {"127.0.0.1", true}, {"169.254.0.1", true},
        {"169.253.0.1", false}, {"172.15.0.1", false}, {"172.16.0.1", true}, {"172.31.255.255", true},
        {"172.32.0.1", false}, {"192.0.0.8", true}, {"192.0.1.1", false}, {"192.0.2.1", true},
        {"192.168.1.1", true}, {"198.17.0.1", false}, {"198.18.0.1", true}, {"198.19.255.255", true},
        {"198.20.0.1", false}, {"198.51.100.7", true}, {"203.0.113.9", true}, {"203.0.114.9", false},
        {"223.255.255.255", false}, {"224.0.0.1", true}, {"240.0.0.1", true}, {"255.255.255.255", true},
        {"8.8.8.8", false}, {"1.2.3.4", false},
        // IPv6 rows in order
        {"::ffff:10.0.0.1", true}, {"::ffff:1.2.3.4", false}, {"::", true}, {"::1", true}, {"::1.2.3.4", true},
        {"::ffff:0:a00:1", true}, {"::ffff:0:102:304", false},
        {"64:ff9b:1:a00:1:0::", true},          // /48 with 10.0.1.0 in bytes 6, 7, 9, 10
        {"64:ff9b:1:102:3:400:808:808", false}, // 1.2.3.4 there, 8.8.8.8 in the last 32 bits
        {"64:ff9b:1:102:3:400::", true},        // 1.2.3.4 there, but 0.0.0.0 in the last 32 bits
        {"64:ff9b:1::a00:1", true},             // last 32 bits 10.0.0.1
        {"64:ff9b::a00:1", true}, {"64:ff9b::102:304", false},
        {"2002:a00:1::", true}, {"2002:102:304::", false},
        {"fc00::1", true}, {"fdff::1", true}, {"fe80::1", true}, {"fec0::1", true}, {"ff02::1", true},
        {"2001:db8::1", true}, {"3fff:fff::1", true}, {"3fff:1000::1", false}, {"2001:2::1", true},
        {"2001:2:1::1", false}, {"100::1", true}, {"100:0:0:1::", false}, {"2001::1", true},
        {"2001:10::1", true}, {"2001:2f::1", true}, {"2001:30::1", false}, {"2a01::1", false},
        {"2606:4700::1111", false},
    };
    for (const auto& [text, forbidden] : cases) {
        EXPECT_EQ(is_forbidden(ip(text)), forbidden) << text;
    }
}

TEST(NetGuard, LiteralChecksOfUrlTexts) {
    struct Case {
        const char* url;
        // Empty when the URL must pass; otherwise the whole error is compared, including the host
        // text and the address.
        std::optional<GuardError> expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1/", GuardError::forbidden_address("127.0.0.1", ip("127.0.0.1"))},
        {"http://2130706433/", GuardError::forbidden_address("127.0.0.1", ip("127.0.0.1"))},
        {"http://0x7f.1/", GuardError::forbidden_address("127.0.0.1", ip("127.0.0.1"))},
        {"http://[::ffff:10.0.0.1]/", GuardError::forbidden_address("::ffff:a00:1", ip("::ffff:10.0.0.1"))},
        {"http://[64:ff9b::a00:1]/", GuardError::forbidden_address("64:ff9b::a00:1", ip("64:ff9b::a00:1"))},
        {"http://[2002:0a00:0001::]/", GuardError::forbidden_address("2002:a00:1::", ip("2002:a00:1::"))},
        {"http://[2002:0102:0304::]/", std::nullopt},
        {"http://[::1]/", GuardError::forbidden_address("::1", ip("::1"))},
        {"https://[fe80::1]:8443/x", GuardError::forbidden_address("fe80::1", ip("fe80::1"))},
        {"http://[2a01::1]/", std::nullopt},
        {"http://8.8.8.8/", std::nullopt},
        {"http://localhost/", std::nullopt},  // names wait for resolution
        {"https://example.com/page", std::nullopt},
        {"ftp://example.com/", GuardError::scheme("ftp")},
        {"file:///etc/passwd", GuardError::scheme("file")},
        {"/relative/path", GuardError::invalid_url("/relative/path")},
        {"http://", GuardError::invalid_url("http://")},
    };
    for (const auto& c : cases) {
        const auto result = check_url_literal_str(c.url);
        if (!c.expected) {
            // The streamed part runs just when the expectation fails, so error() is not called on
            // a result that holds a value.
            EXPECT_TRUE(result.has_value()) << c.url << ": " << result.error().display();
            continue;
        }
        // This has to stop the test, because the next line reads error(), which exists only on a
        // refused URL.
        ASSERT_FALSE(result.has_value()) << c.url;
        EXPECT_EQ(result.error(), *c.expected) << c.url << ": " << result.error().debug();
    }
}

// Pins both text forms of the errors. For a forbidden address the display text names the host but
// not the address behind it; the debug form carries both.
TEST(NetGuard, ErrorTextsAndDebugForms) {
    const GuardError scheme = GuardError::scheme("ftp");
    EXPECT_EQ(scheme.display(), "only http and https URLs can be crawled (got 'ftp')");
    EXPECT_EQ(scheme.debug(), "Scheme(\"ftp\")");
    const GuardError forbidden = GuardError::forbidden_address("intranet", ip("10.0.0.1"));
    EXPECT_EQ(forbidden.display(),
              "'intranet' points at a private or internal address, which the hosted connector does not crawl");
    EXPECT_EQ(forbidden.debug(), "ForbiddenAddress { host: \"intranet\", ip: 10.0.0.1 }");
    EXPECT_EQ(GuardError::unresolvable("nowhere").display(), "'nowhere' could not be resolved");
    EXPECT_EQ(GuardError::invalid_url("/x").display(), "'/x' is not a valid absolute URL");
    EXPECT_EQ(GuardError::too_many_redirects().display(), "too many redirects");
    EXPECT_EQ(GuardError::too_many_redirects().debug(), "TooManyRedirects");
    // Fixes the numeric value of the enumerator, so a kind inserted before it, or a reordering,
    // fails here.
    EXPECT_EQ(static_cast<int>(GuardError::Kind::TooManyRedirects), 4);
}

// A lookup that answers from a script, optionally after a delay.
LookupFn scripted(LookupResult answer, std::chrono::milliseconds delay = 0ms) {
    return [answer, delay](const std::string&, std::uint16_t) {
        return std::async(std::launch::async, [answer, delay] {
            std::this_thread::sleep_for(delay);
            return answer;
        });
    };
}

TEST(GuardedResolver, RefusesANameWhenAnyAddressIsForbidden) {
    const GuardedResolver mixed(scripted(std::vector<IpAddress>{ip("93.184.216.34"), ip("10.1.2.3")}), 5000ms);
    const auto refused = mixed.resolve_name("mixed.example");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), GuardError::forbidden_address("mixed.example", ip("10.1.2.3")));

    // With public addresses alone, the list comes back complete and in the order of the lookup,
    // IPv6 first here.
    const GuardedResolver public_only(scripted(std::vector<IpAddress>{ip("2a01::1"), ip("93.184.216.34")}), 5000ms);
    const auto allowed = public_only.resolve_name("public.example");
    ASSERT_TRUE(allowed.has_value());
    EXPECT_EQ(*allowed, (std::vector<IpAddress>{ip("2a01::1"), ip("93.184.216.34")}));

    // An empty answer and a failed lookup end in the same error. The lookup's own text, "Name or
    // service not known", does not reach the caller.
    const GuardedResolver empty(scripted(std::vector<IpAddress>{}), 5000ms);
    EXPECT_EQ(empty.resolve_name("empty.example").error(), GuardError::unresolvable("empty.example"));

    const GuardedResolver failing(scripted(fail("Name or service not known")), 5000ms);
    EXPECT_EQ(failing.resolve_name("gone.example").error(), GuardError::unresolvable("gone.example"));
}

TEST(GuardedResolver, SlowLookupIsUnresolvable) {
    // The promise stays unanswered until the resolver has given up. Its future, unlike one from
    // std::async, does not block when destroyed, so the measured time is the resolver's own wait.
    // A promise hands out its future once, so this resolver can serve a single resolve_name call.
    std::promise<LookupResult> held;
    const GuardedResolver slow([&](const std::string&, std::uint16_t) { return held.get_future(); }, 100ms);
    const auto started = std::chrono::steady_clock::now();
    const auto result = slow.resolve_name("slow.example");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GuardError::unresolvable("slow.example"));
    // Only a lower bound is checked: giving up before 100 ms would be wrong, whereas a busy
    // machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    // Answers long after the timeout. Without this the promise would be destroyed unfulfilled and
    // leave a broken_promise error in the shared state.
    held.set_value(std::vector<IpAddress>{ip("1.2.3.4")});
}

TEST(GuardedResolver, SystemResolverSeesLocalhostAsLoopback) {
    const auto found = system_lookup("localhost", 0).get();
    ASSERT_TRUE(found.has_value()) << found.error().display();
    ASSERT_FALSE(found->empty());
    for (const IpAddress& address : *found) {
        EXPECT_TRUE(address == ip("127.0.0.1") || address == ip("::1")) << address.to_string();
    }
    const GuardedResolver resolver(system_lookup, RESOLVE_TIMEOUT);
    const auto refused = resolver.resolve_name("localhost");
    ASSERT_FALSE(refused.has_value());
    // Kind and host are compared separately because the address inside the error may be the IPv4
    // or the IPv6 loopback.
    EXPECT_EQ(refused.error().kind(), GuardError::Kind::ForbiddenAddress);
    EXPECT_EQ(refused.error().subject(), "localhost");

    // The top-level domain "invalid" is reserved and has no hosts, so a real lookup of this name
    // is expected to fail.
    EXPECT_EQ(resolver.resolve_name("no-such-host.invalid").error(), GuardError::unresolvable("no-such-host.invalid"));
}

// Runs a local server that answers any GET and counts it. A count of zero after a failed send
// shows that the refusal came before a request was served. The counter is atomic because the
// handler runs on the server's threads while the test reads it.
class GuardedClient : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content("reached", "text/plain");
        });
        server_.start();
    }
    // Builds a client with the guard switched on through the second argument of apply. Redirects
    // are off, so what a test sees is the outcome of the first connection.
    http::Client guarded_client() {
        auto client = http::Client::build(apply({.timeout = 10s, .redirects = http::RedirectPolicy::none()}, true));
        EXPECT_TRUE(client.has_value());
        return std::move(*client);
    }
    test_support::LocalServer server_;
    std::atomic<int> requests_{0};
};

// A name says nothing about its address, so the literal check lets it through and the refusal has
// to come from the resolver while connecting. The error therefore has the kind Connect and wraps
// the guard's text.
TEST_F(GuardedClient, LocalhostPassesTheLiteralCheckButIsRefusedWhenConnecting) {
    const std::string url = "http://localhost:" + std::to_string(server_.port()) + "/";
    EXPECT_TRUE(check_url_literal_str(url).has_value());
    const auto response = guarded_client().send(http::Request::get(url));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(http::error_kind(response.error()), http::ErrorKind::Connect);
    EXPECT_EQ(response.error().display(),
              "error trying to connect: 'localhost' points at a private or internal address, which the hosted "
              "connector does not crawl");
    EXPECT_EQ(requests_.load(), 0);
}

TEST_F(GuardedClient, LiteralAddressesAreRefusedAtConnectTime) {
    // Callers check literals before fetching; the connect-time check is the second line behind it.
    const auto response = guarded_client().send(http::Request::get(server_.url("/")));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().display(),
              "error trying to connect: '127.0.0.1' points at a private or internal address, which the hosted "
              "connector does not crawl");
    EXPECT_EQ(requests_.load(), 0);
}

// The control for the two tests above: the same server and host name with the guard off. It shows
// that their zero counts come from the guard and not from a server that is down.
TEST_F(GuardedClient, UnguardedClientsStillReachTheServer) {
    auto client = http::Client::build(apply({.timeout = 10s}, false));
    ASSERT_TRUE(client.has_value());
    const auto response = client->send(http::Request::get("http://localhost:" + std::to_string(server_.port()) + "/"));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->body, "reached");
}

TEST_F(GuardedClient, ProxiesAreIgnored) {
    // The local server plays a proxy: an unguarded client built while http_proxy is set sends
    // through it; a guarded one connects to the checked address itself.
    env::set("http_proxy", server_.url("/"));
    auto proxied = http::Client::build({.timeout = 5s});
    auto guard = std::make_shared<GuardedResolver>(scripted(std::vector<IpAddress>{ip("203.0.114.1")}), 5000ms);
    auto guarded = http::Client::build({.timeout = 1s, .guard = guard});
    // Cleared before the first ASSERT, so a failed build cannot leave the variable set for later
    // tests in the process. Both clients were built while it was set, which makes their difference
    // the guard alone.
    env::unset("http_proxy");
    ASSERT_TRUE(proxied.has_value());
    ASSERT_TRUE(guarded.has_value());

    const auto through_proxy = proxied->send(http::Request::get("http://public.example/"));
    ASSERT_TRUE(through_proxy.has_value()) << through_proxy.error().display();
    EXPECT_EQ(through_proxy->body, "reached");
    EXPECT_EQ(requests_.load(), 1);

    // Whether anything answers at 203.0.114.1 depends on the machine's network; the proxy must not.
    const auto direct = guarded->send(http::Request::get("http://public.example/"));
    if (direct) {
        EXPECT_NE(direct->body, "reached");
    }
    // Still the one request made through the proxy; this holds whether the direct attempt
    // succeeded or failed.
    EXPECT_EQ(requests_.load(), 1);
}

TEST(GuardedRedirects, FollowsFiveAndRefusesTheSixthOrAForbiddenTarget) {
    test_support::LocalServer server;
    // Counts down by redirects: /hop/5 goes through 4, 3, 2, 1 and 0, which is five redirects
    // before "arrived". /hop/6 needs a sixth.
    server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const int left = std::stoi(request.matches[1]);
        if (left == 0) {
            response.set_content("arrived", "text/plain");
            return;
        }
        response.status = 301;
        response.set_header("Location", "/hop/" + std::to_string(left - 1));
    });
    server.server().Get("/metadata", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "http://169.254.0.1/latest/meta-data/");
    });
    server.start();
    // The policy alone (no resolver guard) and the server named "localhost", so that the loopback
    // test server can be reached and every hop passes the literal check.
    auto client = http::Client::build({.timeout = 10s, .redirects = redirect_policy()});
    ASSERT_TRUE(client.has_value());
    const auto url = [&](const std::string& path) { return "http://localhost:" + std::to_string(server.port()) + path; };

    const auto five = client->send(http::Request::get(url("/hop/5")));
    ASSERT_TRUE(five.has_value()) << five.error().display();
    EXPECT_EQ(five->body, "arrived");
    EXPECT_EQ(five->redirect_count, 5u);

    const auto six = client->send(http::Request::get(url("/hop/6")));
    ASSERT_FALSE(six.has_value());
    EXPECT_EQ(six.error().display(), "redirect refused: too many redirects");

    // The text begins with "redirect refused" and not "error trying to connect", so the policy
    // stopped the hop before a connection to the target was tried.
    const auto metadata = client->send(http::Request::get(url("/metadata")));
    ASSERT_FALSE(metadata.has_value());
    EXPECT_EQ(metadata.error().display(),
              "redirect refused: '169.254.0.1' points at a private or internal address, which the hosted connector "
              "does not crawl");
}

}  // namespace
}  // namespace sitelens::net_guard
