// What clients of one crawl share: names that do not resolve (asked of the resolver once, the same
// error for every later request) and HEAD answers (a URL asked once, whichever client asks), with
// concurrent askers waiting for the one in flight. Real clients against a real server on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/http/client.h"
#include "sitelens/http/head_answers.h"
#include "sitelens/http/unresolved_hosts.h"
#include "support/local_server.h"

namespace sitelens::http {
namespace {

using namespace std::chrono_literals;
using test_support::LocalServer;

// A resolver hook that counts the names it is asked and answers none of them, after a while.
class CountingRefusal final : public AddressGuard {
public:
    Result<std::vector<IpAddress>> resolve(const std::string& host) const override {
        ++asked;
        std::this_thread::sleep_for(200ms);
        return fail("'" + host + "' does not resolve here");
    }
    std::optional<std::string> check_connect(const std::string&, const IpAddress&) const override { return std::nullopt; }
    mutable std::atomic<int> asked{0};
};

Client client(ClientOptions options) {
    auto built = Client::build(std::move(options));
    EXPECT_TRUE(built);
    return std::move(*built);
}

// Sends `request` from `threads` threads at once; the error texts (or "status N") in thread order.
std::vector<std::string> send_together(const std::vector<const Client*>& clients, const Request& request) {
    std::vector<std::future<std::string>> sent;
    for (const Client* one : clients) {
        sent.push_back(std::async(std::launch::async, [one, &request] {
            const auto response = one->send(request);
            return response ? "status " + std::to_string(response->status) : response.error().display();
        }));
    }
    std::vector<std::string> outcomes;
    for (auto& outcome : sent) outcomes.push_back(outcome.get());
    return outcomes;
}

TEST(CrawlSharedAnswers, AnUnresolvableNameIsAskedOnceAndEveryRequestGetsItsError) {
    auto unresolved = std::make_shared<UnresolvedHosts>();
    auto guard = std::make_shared<CountingRefusal>();
    ClientOptions guarded;
    guarded.timeout = 5s;
    guarded.guard = guard;
    guarded.unresolved_hosts = unresolved;
    const Client first = client(guarded);
    const Client second = client(guarded);  // another client of the same crawl

    std::vector<const Client*> senders;
    for (int i = 0; i < 12; ++i) senders.push_back(i % 2 == 0 ? &first : &second);
    const auto outcomes = send_together(senders, Request::head("http://nowhere.example/a"));
    const auto later = first.send(Request::get("http://NOWHERE.example/other/path"));

    EXPECT_EQ(guard->asked.load(), 1);
    EXPECT_EQ(unresolved->lookups(), 1u);
    const std::string expected = "error trying to connect: 'nowhere.example' does not resolve here";
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, expected);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().display(), expected);
    // A guard's refusal is no word of the resolver's: nothing is sure about the next request.
    EXPECT_FALSE(first.known_unresolvable("http://nowhere.example/a"));
}

TEST(CrawlSharedAnswers, TheSystemResolversRefusalIsRememberedToo) {
    // Started first so that it outlives the clients' idle connections.
    LocalServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.start();
    auto unresolved = std::make_shared<UnresolvedHosts>();
    ClientOptions options;
    options.timeout = 10s;
    options.unresolved_hosts = unresolved;
    const Client shared = client(options);
    const Client plain = client(ClientOptions{});

    const auto expected = plain.send(Request::head("http://no-such-host.invalid/"));
    ASSERT_FALSE(expected);
    EXPECT_FALSE(shared.known_unresolvable("http://no-such-host.invalid/")) << "not asked yet";
    for (const char* url : {"http://no-such-host.invalid/", "http://no-such-host.invalid/x", "https://no-such-host.invalid:8443/y"}) {
        SCOPED_TRACE(url);
        const auto got = shared.send(Request::head(url));
        ASSERT_FALSE(got);
        EXPECT_EQ(error_kind(got.error()), ErrorKind::Dns);
        EXPECT_EQ(got.error().display(), expected.error().display());
    }
    EXPECT_EQ(unresolved->lookups(), 1u);
    // Now known: any URL on the name, in any case, is sure to get that error.
    for (const char* url : {"http://no-such-host.invalid/z", "https://NO-SUCH-HOST.invalid:8443/"}) {
        const auto known = shared.known_unresolvable(url);
        ASSERT_TRUE(known) << url;
        EXPECT_EQ(known->display(), expected.error().display());
    }
    EXPECT_FALSE(plain.known_unresolvable("http://no-such-host.invalid/")) << "a client that remembers nothing";
    EXPECT_FALSE(shared.known_unresolvable("http://other-host.invalid/"));

    // A name that resolves is asked once as well, and then nobody waits for it.
    const std::string at_localhost = "http://localhost:" + std::to_string(server.port()) + "/";
    for (int i = 0; i < 3; ++i) {
        const auto answered = shared.send(Request::get(at_localhost));
        ASSERT_TRUE(answered) << answered.error().display();
        EXPECT_EQ(answered->status, 204);
    }
    EXPECT_EQ(unresolved->lookups(), 2u);
    EXPECT_FALSE(shared.known_unresolvable(at_localhost));
}

class SharedHeadAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            count(req);
            std::this_thread::sleep_for(300ms);
            res.status = 404;
        });
        s.Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
            count(req);
            res.status = 302;
            res.set_header("Location", "/target");
        });
        s.Get("/target", [this](const httplib::Request& req, httplib::Response& res) {
            count(req);
            res.status = 200;
        });
        server_.start();
    }

    void count(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        ++requests_[req.method + " " + req.path];
    }
    int requests(const std::string& key) {
        std::lock_guard lock(mutex_);
        return requests_[key];
    }

    Request head(const std::string& path) {
        Request request = Request::head(server_.url(path));
        request.head_answers = answers_;
        return request;
    }

    LocalServer server_;
    std::mutex mutex_;
    std::map<std::string, int> requests_;
    std::shared_ptr<HeadAnswers> answers_ = std::make_shared<HeadAnswers>();
};

TEST_F(SharedHeadAnswers, ConcurrentAskersOfOneUrlMakeOneRequest) {
    ClientOptions no_redirects;
    no_redirects.redirects = RedirectPolicy::none();
    no_redirects.timeout = 5s;
    ClientOptions following;
    following.timeout = 5s;
    const Client page_client = client(no_redirects);
    const Client check_client = client(following);

    std::vector<const Client*> senders;
    for (int i = 0; i < 10; ++i) senders.push_back(i % 2 == 0 ? &page_client : &check_client);
    const auto outcomes = send_together(senders, head("/slow"));
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "status 404");
    EXPECT_EQ(requests("HEAD /slow"), 1);
    EXPECT_EQ(answers_->asked(), 1u);
}

TEST_F(SharedHeadAnswers, OnlyTheFirstHopIsSharedAndEachClientKeepsItsRedirectPolicy) {
    ClientOptions no_redirects;
    no_redirects.redirects = RedirectPolicy::none();
    const Client page_client = client(no_redirects);
    const Client check_client = client(ClientOptions{});

    const auto unfollowed = page_client.send(head("/moved"));
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->status, 302);
    const auto followed = check_client.send(head("/moved"));
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->redirect_count, 1u);
    EXPECT_EQ(followed->final_url, server_.url("/target"));
    EXPECT_EQ(requests("HEAD /moved"), 1);
    EXPECT_EQ(requests("HEAD /target"), 1);

    // A GET is never answered from HEAD answers.
    const auto get = check_client.send(Request::get(server_.url("/moved")));
    ASSERT_TRUE(get);
    EXPECT_EQ(requests("GET /moved"), 1);
}

TEST_F(SharedHeadAnswers, AnAnswerSlowerThanTheAskersOwnBoundIsNotItsAnswer) {
    ClientOptions patient;
    patient.timeout = 5s;
    const Client slow_ok = client(patient);
    ASSERT_TRUE(slow_ok.send(head("/slow")));

    // The stored answer took about 300 ms; a request bounded at 100 ms would not have had it.
    Request hasty = head("/slow");
    hasty.timeout = 100ms;
    const auto timed_out = slow_ok.send(hasty);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(error_kind(timed_out.error()), ErrorKind::Timeout);
    EXPECT_EQ(requests("HEAD /slow"), 2);

    // Failures are not shared: the next patient asker is answered from the first answer still.
    ASSERT_TRUE(slow_ok.send(head("/slow")));
    EXPECT_EQ(requests("HEAD /slow"), 2);
}

}  // namespace
}  // namespace sitelens::http
