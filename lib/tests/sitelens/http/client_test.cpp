// Tests of the HTTP client against real servers on 127.0.0.1: cpp-httplib for well-behaved ones,
// a raw socket listener for servers that break the protocol.
#include "sitelens/http/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sitelens/http/status.h"
#include "support/local_server.h"

namespace sitelens::http {
namespace {

using namespace std::chrono_literals;
using test_support::LocalServer;

// Drives the client end to end: a test registers handlers on a LocalServer, or gives RawServer a
// function that writes raw bytes, then builds a client here, sends a request and checks the
// response or the kind of error. Handlers run on server threads and report back through variables
// captured by reference, which the tests read after the exchange. Routes are registered before
// start() is called. Redirect tests share a fixture that sets up their routes. Later tests put one
// client under many threads and place an address guard in front of its connections.
Client must_build(ClientOptions options = {}) {
    auto client = Client::build(std::move(options));
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().display());
    return std::move(*client);
}

// Accepts connections on 127.0.0.1 and hands each socket to `serve`, which may write anything.
class RawServer {
public:
    // The socket is listening before the thread starts, so a test may send as soon as the
    // constructor returns. One thread serves one connection at a time: a second one waits in the
    // backlog until serve returns.
    explicit RawServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still zero, so the kernel picks a free port, and getsockname below reads it
        // back for url().
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 16);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = accept(listener_, nullptr, nullptr);
                // A connection can still be accepted after the destructor has set stopping_. It is
                // closed unserved so that its descriptor does not leak.
                if (connection < 0 || stopping_) {
                    if (connection >= 0) close(connection);
                    return;
                }
                // serve must not close the descriptor itself, as the loop does so next. Returning
                // from serve is how a test hangs up on the client.
                serve_(connection);
                close(connection);
            }
        });
    }
    ~RawServer() {
        // The flag is set first so that the thread sees it whatever accept returns. On Linux
        // shutdown then wakes a blocked accept, and join waits for a serve call still running, so
        // a serve function that blocks on its client also blocks this destructor.
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::function<void(int)> serve_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Reads the request head so the client sees its request consumed before the answer.
void read_request_head(int connection) {
    // Closing a TCP socket with unread input can reset the connection and lose an answer already
    // sent, so even a server that ignores the request reads it first.
    std::string seen;
    char buffer[1024];
    // The blank line may be split between two reads, so the search covers everything received so
    // far and not just the latest buffer.
    while (seen.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        // Zero means the peer has closed its side, a negative value an error. Callers are not told
        // which way the read ended.
        if (got <= 0) return;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
}

// send may take only part of the bytes, so `sent` marks where the next call resumes. MSG_NOSIGNAL
// turns a write to a closed connection into an error return; without it SIGPIPE would by default
// end the whole test process.
void write_all(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sent += static_cast<std::size_t>(wrote);
    }
}

// The path carries the status to answer with, so one handler covers the whole table. 599 has no
// standard phrase, so its text is the bare number without a trailing space.
TEST(HttpClient, StatusesAndStandardReasonPhrases) {
    LocalServer server;
    server.server().Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1]);
        response.set_content("body", "text/plain");
    });
    server.start();
    const Client client = must_build();
    const std::pair<int, const char*> cases[] = {
        {200, "200 OK"}, {404, "404 Not Found"}, {410, "410 Gone"}, {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"}, {418, "418 I'm a teapot"}, {599, "599"},
    };
    for (const auto& [status, text] : cases) {
        const auto response = client.send(Request::get(server.url("/status/" + std::to_string(status))));
        ASSERT_TRUE(response.has_value()) << response.error().display();
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->status_text(), text);
        EXPECT_EQ(response->body, "body") << status;  // error pages keep their bodies
    }
}

// The odd reason phrase, the name in two spellings and the non-ASCII value must reach the client
// byte for byte, hence the raw server.
TEST(HttpClient, HeaderMapIsLowerCasedLastWinsAndDropsNonVisibleValues) {
    RawServer server([](int connection) {
        read_request_head(connection);
        write_all(connection,
                  "HTTP/1.1 200 Whatever The Server Says\r\n"
                  "Content-Type: Text/HTML; charset=UTF-8\r\n"
                  "X-Dup: first\r\n"
                  "x-dup: second\r\n"
                  "X-Utf8: caf\xc3\xa9\r\n"
                  "X-Tab: a\tb  \r\n"
                  "Content-Length: 2\r\n"
                  "\r\nok");
    });
    const auto response = must_build().send(Request::get(server.url()));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    // The phrase follows from the status code; the words on the server's status line are ignored.
    EXPECT_EQ(response->status_text(), "200 OK");
    EXPECT_EQ(response->header("content-type"), "Text/HTML; charset=UTF-8");
    EXPECT_EQ(response->header("x-dup"), "second");
    // The name stays in the map with an empty value. An optional equals "" only when it holds a
    // value, so a missing header would fail here.
    EXPECT_EQ(response->header("x-utf8"), "");
    EXPECT_EQ(response->header("x-tab"), "a\tb");
    EXPECT_FALSE(response->header("X-Dup").has_value());  // lookups take lower-case names
    // raw_headers keeps arrival order, spelling, duplicates and raw bytes, and leaves out the
    // status line: index 0 is Content-Type, 1 and 2 are the X-Dup pair, 3 is X-Utf8. The assertion
    // stops the test before an index could run past the end.
    ASSERT_GE(response->raw_headers.size(), 4u);
    EXPECT_EQ(response->raw_headers[1], (std::pair<std::string, std::string>{"X-Dup", "first"}));
    EXPECT_EQ(response->raw_headers[3].second, "caf\xc3\xa9");
    EXPECT_EQ(response->body, "ok");
}

class RedirectChain : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so this runs once per test and each
    // gets its own server.
    void SetUp() override {
        // /hop/N redirects to /hop/N-1; /hop/0 answers. /loop redirects to itself.
        server_.server().Get(R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            const int left = std::stoi(request.matches[1]);
            if (left == 0) {
                response.set_content("arrived", "text/plain");
                return;
            }
            response.status = 302;
            // The Location is a path without a host, so the client has to resolve it against the
            // URL it has just fetched.
            response.set_header("Location", "/hop/" + std::to_string(left - 1));
        });
        server_.server().Get("/bad-location", [](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            // The bracket opens an IPv6 literal that is never closed, so the host cannot be
            // parsed.
            response.set_header("Location", "http://[broken/");
        });
        server_.server().Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.status = 301;
            response.set_header("Location", "file:///etc/passwd");
        });
        server_.server().Post("/post", [](const httplib::Request&, httplib::Response& response) {
            response.status = 303;
            response.set_header("Location", "/method");
        });
        // Echoes the method it was reached by. The route is registered under Get, so a repeated
        // POST would not arrive here.
        server_.server().Get("/method", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.method, "text/plain");
        });
        server_.start();
    }
    LocalServer server_;
};

// An unfollowed redirect is not an error: the 302 is the response, and final_url is still the URL
// that was asked for.
TEST_F(RedirectChain, NonePolicyReturnsTheRedirectUnchanged) {
    const Client client = must_build({.redirects = RedirectPolicy::none()});
    const auto response = client.send(Request::get(server_.url("/hop/3")));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("location"), "/hop/2");
    EXPECT_EQ(response->redirect_count, 0u);
    EXPECT_EQ(response->final_url, server_.url("/hop/3"));
}

// The bound counts redirects, not requests. /hop/5 takes five redirects and six requests and
// passes; /hop/6 needs a sixth redirect, which gives an error and not the last 302.
TEST_F(RedirectChain, LimitedPolicyFollowsUpToItsBound) {
    const Client client = must_build({.redirects = RedirectPolicy::limited(5)});
    const auto followed = client.send(Request::get(server_.url("/hop/5")));
    ASSERT_TRUE(followed.has_value()) << followed.error().display();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    EXPECT_EQ(followed->redirect_count, 5u);
    EXPECT_EQ(followed->final_url, server_.url("/hop/0"));

    const auto too_many = client.send(Request::get(server_.url("/hop/6")));
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().display(), "too many redirects");
    EXPECT_EQ(error_kind(too_many.error()), ErrorKind::TooManyRedirects);
}

// The caller gets the 302 itself as a successful response, even though the default policy follows
// redirects. A Location that parses but has a foreign scheme is an error instead, as
// OnlyHttpAndHttpsAreSpoken checks.
TEST_F(RedirectChain, UnparsableLocationIsNotFollowed) {
    const auto response = must_build().send(Request::get(server_.url("/bad-location")));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->redirect_count, 0u);
}

TEST_F(RedirectChain, CheckedPolicyAsksBeforeEveryHop) {
    std::vector<std::size_t> chain_lengths;
    const Client client = must_build({.redirects = RedirectPolicy::checked([&](const RedirectAttempt& attempt) -> Result<void> {
        chain_lengths.push_back(attempt.previous.size());
        // The text given to fail is shown to the caller after the prefix "redirect refused: ".
        if (attempt.next_url.find("/hop/1") != std::string::npos) return fail("no hop 1 please");
        return {};
    })});
    const auto refused = client.send(Request::get(server_.url("/hop/3")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "redirect refused: no hop 1 please");
    EXPECT_EQ(error_kind(refused.error()), ErrorKind::RedirectRefused);
    // `previous` includes the URL first asked for. From /hop/3, the first call offers /hop/2 with
    // a chain of 1 and the second offers /hop/1 with a chain of 2. The refusal ends the request,
    // so there is no third call.
    EXPECT_EQ(chain_lengths, (std::vector<std::size_t>{1, 2}));
}

// A 303 asks for a GET on the new URL. The answer names the method the server saw, so the change
// is checked from the server's side.
TEST_F(RedirectChain, SeeOtherTurnsPostIntoGet) {
    const Client client = must_build();
    Request post = Request::with(Method::Post, server_.url("/post"));
    post.body = "a=1";
    const auto response = client.send(post);
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->body, "GET");
}

TEST_F(RedirectChain, OnlyHttpAndHttpsAreSpoken) {
    const Client client = must_build();
    // These parse as URLs but name a scheme the client does not speak. The strings in the second
    // loop lack a scheme or a host and give InvalidUrl instead.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "mailto:someone@example.com", "gopher://127.0.0.1/"}) {
        const auto response = client.send(Request::get(url));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(error_kind(response.error()), ErrorKind::UnsupportedScheme) << response.error().display();
    }
    // A redirect cannot lead there either.
    const auto redirected = client.send(Request::get(server_.url("/to-file")));
    ASSERT_FALSE(redirected.has_value());
    EXPECT_EQ(error_kind(redirected.error()), ErrorKind::UnsupportedScheme);
    // That file usually has an entry starting with "root:", so this would catch its contents
    // turning up in the error text.
    EXPECT_EQ(redirected.error().display().find("root:"), std::string::npos);

    for (const char* url : {"/relative/path", "http://", "not a url"}) {
        const auto response = client.send(Request::get(url));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(error_kind(response.error()), ErrorKind::InvalidUrl) << url << ": " << response.error().display();
    }
}

TEST(HttpClient, BodyCapStopsTheTransferAndMarksTruncation) {
    LocalServer server;
    // The size has to stay above DEFAULT_BODY_CAP, or the first case would no longer be truncated.
    const std::string big(12 * 1024 * 1024, 'x');
    server.server().Get("/big", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(big, "application/octet-stream");
    });
    const std::string text(2 * 1024 * 1024, 'x');
    server.server().Get("/text", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(text, "text/html; charset=utf-8");  // compressed on the wire
    });
    server.server().Get("/exact", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(1000, 'y'), "application/octet-stream");
    });
    server.start();
    const Client client = must_build();

    const auto capped = client.send(Request::get(server.url("/big")));
    ASSERT_TRUE(capped.has_value()) << capped.error().display();
    // Hitting the cap is a success with `truncated` set, not an error, and the body ends at
    // exactly the cap.
    EXPECT_EQ(capped->body.size(), DEFAULT_BODY_CAP);
    EXPECT_EQ(capped->body.find_first_not_of('x'), std::string::npos);
    EXPECT_TRUE(capped->truncated);

    // The cap counts decoded bytes: 2 MiB that travel as a few KiB are still cut at 1 MiB.
    Request text_request = Request::get(server.url("/text"));
    text_request.body_cap = 1024 * 1024;
    const auto decoded = client.send(text_request);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    // Proves that the body was compressed on the way; otherwise this case would only repeat the
    // plain one with a smaller cap.
    EXPECT_TRUE(decoded->header("content-encoding").has_value());
    EXPECT_EQ(decoded->body.size(), text_request.body_cap);
    EXPECT_TRUE(decoded->truncated);

    // `truncated` means that bytes were lost, not that the cap was reached: for a body of 1000
    // bytes, a cap of 1000 leaves it false and a cap of 999 sets it.
    Request exact = Request::get(server.url("/exact"));
    exact.body_cap = 1000;
    const auto whole = client.send(exact);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->body.size(), 1000u);
    EXPECT_FALSE(whole->truncated);
    exact.body_cap = 999;
    EXPECT_TRUE(client.send(exact)->truncated);
}

TEST(HttpClient, CompressedBodiesArriveDecoded) {
    LocalServer server;
    const std::string page = "<html>" + std::string(100'000, 'p') + "</html>";
    std::string accept_encoding;
    server.server().Get("/page", [&](const httplib::Request& request, httplib::Response& response) {
        accept_encoding = request.get_header_value("Accept-Encoding");
        response.set_content(page, "text/html");
    });
    server.start();
    const auto response = must_build().send(Request::get(server.url("/page")));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_NE(accept_encoding.find("gzip"), std::string::npos) << accept_encoding;
    // Content-Encoding stays in the headers although the body is already decoded, so a caller must
    // not take it as a sign to decode again.
    EXPECT_TRUE(response->header("content-encoding").has_value());
    EXPECT_EQ(response->body, page);
}

TEST(HttpClient, UnwantedContentStopsBeforeTheBody) {
    LocalServer server;
    std::atomic<int> chunks_written{0};
    std::atomic<bool> provider_done{false};
    server.server().Get("/doc.pdf", [&](const httplib::Request&, httplib::Response& response) {
        // The provider runs after the handler has returned. It can still use the counters because
        // they are captured by reference and belong to the test, not to the handler.
        response.set_chunked_content_provider("application/pdf", [&](std::size_t, httplib::DataSink& sink) {
            // Sent in full this would be 100 chunks of 64 KiB over at least 2 seconds, which
            // leaves the client time to go away midway. write returns false once the connection is
            // gone, and that ends the loop early.
            for (int i = 0; i < 100; ++i) {
                if (!sink.write(std::string(64 * 1024, 'z').data(), 64 * 1024)) break;
                ++chunks_written;
                std::this_thread::sleep_for(20ms);
            }
            provider_done = true;
            sink.done();
            return true;
        });
    });
    server.start();

    Request request = Request::get(server.url("/doc.pdf"));
    std::string seen_type;
    // Called when the headers are known and the body is not yet read. Returning false gives a
    // successful response with body_skipped set and an empty body.
    request.want_body = [&](const Response& head) {
        seen_type = head.header("content-type").value_or("");
        return seen_type.find("html") != std::string::npos;
    };
    const auto response = must_build().send(request);
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(seen_type, "application/pdf");
    EXPECT_TRUE(response->body_skipped);
    EXPECT_TRUE(response->body.empty());
    // The server notices a closed connection only when a later write fails, so the count is read
    // after the provider has finished. The wait gives up after 500 sleeps of 10 ms, about 5
    // seconds.
    for (int i = 0; i < 500 && !provider_done; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_LT(chunks_written.load(), 100);  // the server found the connection gone
}

TEST(HttpClient, SlowServerTimesOut) {
    LocalServer server;
    std::atomic<bool> release{false};
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        // Holds the answer back for about 5 seconds, far past both time-outs below. `release` lets
        // a waiting handler finish early, and the loop bound covers a failed assertion that leaves
        // the test before `release` is set.
        for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
        response.set_content("late", "text/plain");
    });
    server.start();
    const Client client = must_build({.timeout = 200ms});
    const auto response = client.send(Request::get(server.url("/slow")));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(error_kind(response.error()), ErrorKind::Timeout);
    EXPECT_EQ(response.error().message(), "operation timed out");

    // A per-request time-out overrides the client's.
    const Client patient = must_build({.timeout = 60s});
    Request hurried = Request::get(server.url("/slow"));
    // Were this ignored in favour of the client's 60 seconds, the handler would answer after about
    // 5 seconds and the request would succeed.
    hurried.timeout = 100ms;
    const auto hurried_response = patient.send(hurried);
    ASSERT_FALSE(hurried_response.has_value());
    EXPECT_EQ(error_kind(hurried_response.error()), ErrorKind::Timeout);
    release = true;
}

TEST(HttpClient, ClosedConnectionsAreErrors) {
    // Returns without writing, so the connection closes before any byte of an answer. That is a
    // Request error, while a failure after the head has arrived is a Body error.
    RawServer hang_up([](int connection) { read_request_head(connection); });
    const Client client = must_build();
    const auto nothing = client.send(Request::get(hang_up.url()));
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(error_kind(nothing.error()), ErrorKind::Request) << nothing.error().display();

    RawServer short_body([](int connection) {
        read_request_head(connection);
        // Announces 1000 bytes but sends 9 before the connection closes.
        write_all(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\n\r\nonly this");
    });
    const auto cut = client.send(Request::get(short_body.url()));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(error_kind(cut.error()), ErrorKind::Body) << cut.error().display();

    Request keep = Request::get(short_body.url());
    // With this flag the same cut answer counts as a success: the status stays usable, the 9 bytes
    // received are dropped and the failure moves into body_error.
    keep.keep_response_on_body_error = true;
    const auto kept = client.send(keep);
    ASSERT_TRUE(kept.has_value()) << kept.error().display();
    EXPECT_EQ(kept->status, 404);
    EXPECT_TRUE(kept->body.empty());
    ASSERT_TRUE(kept->body_error.has_value());
    EXPECT_EQ(error_kind(*kept->body_error), ErrorKind::Body);

    // Nobody listening.
    const int closed_port = [] {
        // Runs just long enough to be given a free port. port() is read before the server is
        // destroyed on return, which leaves a port that refuses connections.
        LocalServer probe;
        probe.start();
        return probe.port();
    }();
    const auto refused = client.send(Request::get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_kind(refused.error()), ErrorKind::Connect) << refused.error().display();
}

TEST(HttpClient, UserAgentMustBeAHeaderValue) {
    // The values hold CR LF, a lone LF, a lone CR, DEL and non-ASCII bytes. build refuses them, so
    // the error appears before there is a client to send with.
    for (const char* bad : {"quillmark\r\nX-Injected: 1", "quill\nmark", "quill\rmark", "quill\x7fmark", "caf\xc3\xa9"}) {
        const auto client = Client::build({.user_agent = bad});
        ASSERT_FALSE(client.has_value()) << bad;
        EXPECT_NE(client.error().message().find("user agent"), std::string::npos);
    }
    // The explicit length of 10 matters: made from the bare literal, the string would end at the
    // NUL and hold just "quill".
    EXPECT_FALSE(Client::build({.user_agent = std::string("quill\0mark", 10)}).has_value());

    LocalServer server;
    std::string received;
    server.server().Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        received = request.get_header_value("User-Agent");
        response.set_content("", "text/plain");
    });
    server.start();
    // A tab is allowed inside the value, unlike the control characters above, and has to arrive
    // unchanged.
    ASSERT_TRUE(must_build({.user_agent = "quillmark v26.11.9\t(test)"}).send(Request::get(server.url())).has_value());
    EXPECT_EQ(received, "quillmark v26.11.9\t(test)");
}

TEST(HttpClient, RequestHeadersCannotInjectLines) {
    const Client client = must_build();
    // No server is started for this address. The expected kind is InvalidRequest and not Connect,
    // so the bad header has to be found before the connection counts.
    Request request = Request::get("http://127.0.0.1:9/");
    request.headers.emplace_back("X-Ok", "fine\r\nX-Evil: 1");
    const auto response = client.send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(error_kind(response.error()), ErrorKind::InvalidRequest);
}

TEST(HttpClient, TimesFirstByteAndWholeExchange) {
    LocalServer server;
    server.server().Get("/late-head", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(150ms);
        response.set_content("x", "text/plain");
    });
    server.server().Get("/late-body", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(150ms);
            sink.write("tail", 4);
            sink.done();
            return true;
        });
    });
    server.start();
    const Client client = must_build();
    const auto late_head = client.send(Request::get(server.url("/late-head")));
    ASSERT_TRUE(late_head.has_value());
    // sleep_for waits at least as long as asked, so lower bounds hold on a busy machine where
    // upper bounds might not.
    EXPECT_GE(late_head->ttfb_ms, 150u);
    EXPECT_GE(late_head->total_ms, late_head->ttfb_ms);

    const auto late_body = client.send(Request::get(server.url("/late-body")));
    ASSERT_TRUE(late_body.has_value());
    EXPECT_EQ(late_body->body, "tail");
    // The delay sits in the body provider, and when the head leaves is up to the server, so only
    // total_ms is held to 150 ms here.
    EXPECT_GE(late_body->total_ms, 150u);
    EXPECT_GE(late_body->total_ms, late_body->ttfb_ms);
}

TEST(HttpClient, HeadReadsNoBody) {
    LocalServer server;
    // cpp-httplib answers HEAD through the Get handler, so the head describes a 5000-byte body
    // that never follows, and the client must not wait for it.
    server.server().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(5000, 'h'), "text/html");
    });
    server.start();
    const auto response = must_build().send(Request::head(server.url()));
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(response->header("content-type"), "text/html");
}

TEST(HttpClient, OneClientServesManyThreadsAndReusesConnections) {
    LocalServer server;
    std::mutex ports_mutex;
    std::set<int> ports;
    server.server().Get(R"(/echo/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(ports_mutex);
            // The client's port identifies the connection, so requests sent over the same one add
            // a single entry. Handlers run in parallel, hence the lock.
            ports.insert(request.remote_port);
        }
        response.set_content(request.matches[1], "text/plain");
    });
    server.start();
    const Client client = must_build({.timeout = 30s});

    for (int i = 0; i < 4; ++i) ASSERT_TRUE(client.send(Request::get(server.url("/echo/" + std::to_string(i)))).has_value());
    EXPECT_EQ(ports.size(), 1u);  // one kept-alive connection for sequential requests

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // i stays below 100, so ids are unique across threads: thread 7 sends 700 to 719.
                // An answer delivered to the wrong thread would show a different id.
                const std::string id = std::to_string(t * 100 + i);
                const auto response = client.send(Request::get(server.url("/echo/" + id)));
                if (!response || response->body != id) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Sends from many threads at once through one client: each answer is its own, the connections are
// reused, and a reused handle carries nothing over from its previous request (method, headers, body).
TEST(HttpClient, ConcurrentSendsReuseConnectionsAndCarryNothingOver) {
    LocalServer server;
    // A cpp-httplib worker stays with its connection while that is kept alive, so 32 workers leave
    // room for two connections for each of the 16 client threads. The server takes ownership of
    // the pool.
    server.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The server closes a connection after this many requests. 1000 is above the 640 sends of this
    // test, so the limit never forces a new connection.
    server.server().set_keep_alive_max_count(1000);
    std::mutex ports_mutex;
    std::set<int> ports;
    std::atomic<int> leaked{0};
    const auto serve = [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(ports_mutex);
            ports.insert(request.remote_port);
        }
        // Only the GET of an odd id sends X-Id, and only the POST sends a body.
        const std::string& id = request.matches[2];
        const bool wants_header = request.method == "GET" && std::stoi(id) % 2 == 1;
        // The path names the method the client meant, so a handle still set to its previous method
        // is counted here, as is a POST body still attached to a later request.
        if (request.method != request.matches[1] || request.has_header("X-Id") != wants_header ||
            (request.method == "POST") != !request.body.empty()) {
            ++leaked;
        }
        response.set_content(request.method + " " + id, "text/plain");
    };
    const std::string pattern = R"(/(GET|HEAD|POST|DELETE)/(\d+))";
    // HEAD has no registration of its own because cpp-httplib sends it to the Get handlers, with
    // request.method still "HEAD".
    server.server().Get(pattern, serve);
    server.server().Post(pattern, serve);
    server.server().Delete(pattern, serve);
    server.start();
    const Client client = must_build({.timeout = 30s});

    constexpr int threads_count = 16;
    constexpr int sends_per_thread = 40;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < threads_count; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < sends_per_thread; ++i) {
                constexpr std::array methods{Method::Get, Method::Head, Method::Post, Method::Delete};
                // Consecutive sends of a thread differ in method. For t = 3 and i = 2 this is a
                // POST to /POST/3002 with the body "body 3002", answered by "POST 3002".
                const Method method = methods[static_cast<std::size_t>(i) % methods.size()];
                const int number = t * 1000 + i;
                const std::string id = std::to_string(number);
                Request request = Request::with(method, server.url("/" + std::string(method_name(method)) + "/" + id));
                if (method == Method::Get && number % 2 == 1) request.headers.emplace_back("X-Id", id);
                if (method == Method::Post) request.body = "body " + id;
                const auto response = client.send(request);
                const std::string expected = method == Method::Head ? "" : std::string(method_name(method)) + " " + id;
                // Failures are counted and checked after the join, because a fatal assertion in a
                // worker would only return from its lambda and not end the test.
                if (!response || response->status != 200 || response->body != expected) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(leaked.load(), 0);
    // A new connection for each send would give 640 ports; the bound allows 32.
    EXPECT_LE(ports.size(), std::size_t{2 * threads_count});  // against 640 sends
}

// An answer whose first line after the status line is folded, after an answer with headers from the
// same client: libcurl 7.88.1 appended such a line to the previous transfer's freed last header when
// the easy handle was reused (a double free, or AddressSanitizer's use-after-free). Once on the
// kept-alive connection, once on a new one (the first answer ends with its connection); the
// connection must still be reused when the server keeps it open.
TEST(HttpClient, FoldedFirstHeaderLineAfterAnAnswerWithHeaders) {
    struct Case {
        bool keep_alive;
        // How many connections the server must have accepted once both requests are done.
        int connections;
    };
    for (const Case c : {Case{true, 1}, Case{false, 2}}) {
        SCOPED_TRACE(c.keep_alive ? "same connection" : "new connection");
        std::atomic<int> accepted{0};
        RawServer server([&](int connection) {
            // Counts connections, not requests: on the kept-alive one a single serve call answers
            // both requests, so the count stays at 1.
            const int number = ++accepted;
            read_request_head(connection);
            if (number == 1) {
                // Without Content-Length the body ends when the connection closes, so the return
                // below completes the first answer. With it the client knows after 2 bytes that
                // the connection is free for the next request.
                write_all(connection, std::string("HTTP/1.1 200 OK\r\n") + (c.keep_alive ? "Content-Length: 2\r\n" : "") + "X-Last: stored\r\n\r\nok");
                if (!c.keep_alive) return;
                read_request_head(connection);
            }
            write_all(connection, "HTTP/1.1 301 Moved Permanently\r\n\tfolded: \xff\xff\r\nContent-Length: 0\r\n\r\n");
        });
        const Client client = must_build({.timeout = 10s, .redirects = RedirectPolicy::none()});
        const auto normal = client.send(Request::get(server.url("/a")));
        ASSERT_TRUE(normal.has_value()) << normal.error().display();
        EXPECT_EQ(normal->body, "ok");
        const auto folded = client.send(Request::get(server.url("/b")));
        // libcurl refuses a folded line with no header before it; a later libcurl may unfold it.
        if (folded) {
            EXPECT_EQ(folded->status, 301);
        }
        EXPECT_EQ(accepted.load(), c.connections);
    }
}

// A guard that answers names from a table and refuses connects to one address.
class TableGuard final : public AddressGuard {
public:
    Result<std::vector<IpAddress>> resolve(const std::string& host) const override {
        ++resolved;
        if (host == "pinned.test") return std::vector<IpAddress>{*IpAddress::parse("::1"), *IpAddress::parse("127.0.0.1")};
        return fail("'" + host + "' is not in the table");
    }
    // nullopt lets the connection go ahead. A string refuses it and becomes the text of the
    // connect error.
    std::optional<std::string> check_connect(const std::string& host, const IpAddress& address) const override {
        if (address == *IpAddress::parse("127.0.0.2")) return "no connects to " + address.to_string() + " for " + host;
        return std::nullopt;
    }
    // Mutable because resolve is const, and atomic so that calls from several threads would count
    // correctly.
    mutable std::atomic<int> resolved{0};
};

TEST(HttpClient, GuardedClientsConnectOnlyToTheAddressesTheGuardGave) {
    LocalServer server;
    std::string host_header;
    server.server().Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        host_header = request.get_header_value("Host");
        response.set_content("pinned", "text/plain");
    });
    server.start();
    const auto guard = std::make_shared<TableGuard>();
    const Client client = must_build({.timeout = 10s, .guard = guard});
    const std::string port = std::to_string(server.port());

    // "pinned.test" exists only in the guard's table, so reaching the server proves the pin.
    const auto pinned = client.send(Request::get("http://pinned.test:" + port + "/"));
    ASSERT_TRUE(pinned.has_value()) << pinned.error().display();
    EXPECT_EQ(pinned->body, "pinned");
    // The guard changes where the client connects, not what it asks for: Host still carries the
    // name from the URL.
    EXPECT_EQ(host_header, "pinned.test:" + port);
    EXPECT_EQ(guard->resolved.load(), 1);

    const auto unknown = client.send(Request::get("http://elsewhere.test:" + port + "/"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().display(), "error trying to connect: 'elsewhere.test' is not in the table");

    // An address written in the URL does not go through the table: resolve would have failed with
    // "is not in the table", but the message comes from check_connect, with the literal as both
    // host and address.
    const auto refused = client.send(Request::get("http://127.0.0.2:" + port + "/"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "error trying to connect: no connects to 127.0.0.2 for 127.0.0.2");
}

TEST(HttpStatus, TextOfKnownAndUnknownCodes) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(308), "308 Permanent Redirect");
    // A code without a phrase gives the bare number here and an empty reason_phrase.
    EXPECT_EQ(status_text(299), "299");
    EXPECT_EQ(reason_phrase(299), "");
}

}  // namespace
}  // namespace sitelens::http
