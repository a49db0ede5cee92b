// Fuzzes the HTTP client's reading of answers: a server on the loopback interface answers every
// connection with the input's bytes (status line, headers, folded headers, Location, body) and
// closes. The first byte picks the request: the client's GET with redirects followed back to the
// same server, its HEAD, or the crawl's page fetch (no redirects, Location kept, charset decoded).
// Header values must come out visible ASCII or empty, page text valid UTF-8.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sitelens/crawler/request_crawler.h"
#include "sitelens/http/client.h"
#include "sitelens/utils/utf8.h"

namespace http = sitelens::http;

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "http_fuzz: %s\n", what);
    std::abort();
}

// Answers each connection with the current answer once its request has arrived.
class RawServer {
public:
    // Binds with port 0, so the kernel picks a free port and several fuzzing processes can run
    // side by side; getsockname then writes the chosen port back into `address`. Any failure
    // aborts, since no input could be tested without the server.
    RawServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("http_fuzz: loopback server");
            std::abort();
        }
        port_ = ntohs(address.sin_port);
        // The detached thread keeps using `this` for the life of the process, so the object must
        // never be destroyed. It starts last, once the listener is ready.
        std::thread([this] { serve(); }).detach();
    }

    // Copies the bytes, because the fuzzer's buffer is only good for one call. The answer stays in
    // place until the next input, so each hop of a redirect chain gets the same one.
    void set_answer(std::string_view answer) {
        std::lock_guard lock(mutex_);
        answer_.assign(answer);
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // One thread serves every connection in turn, so a silent peer may hold it for two
            // seconds per read or write at most, less than the client's own three.
            timeval wait{.tv_sec = 2, .tv_usec = 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            std::string request;
            char buffer[4096];
            // Searches the whole text gathered so far, since the blank line that ends the headers
            // may be split between two reads. A closed or timed-out connection ends the loop too,
            // and the answer is still sent.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::string answer;
            {
                // Copied under the lock and sent after its release, so a slow connection never
                // blocks set_answer.
                std::lock_guard lock(mutex_);
                answer = answer_;
            }
            std::size_t sent = 0;
            while (sent < answer.size()) {
                // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
                // that hung up early into an error return instead of a SIGPIPE that would kill the
                // fuzzer.
                const ssize_t put = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) break;
                sent += static_cast<std::size_t>(put);
            }
            // The request was read whole, so closing sends an orderly end rather than a reset.
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string answer_;
};

RawServer& server() {
    // Left on the heap on purpose: a static object would be destroyed at exit while the serving
    // thread still used its mutex.
    static RawServer* const instance = new RawServer();
    return *instance;
}

http::Client make_client(bool follow) {
    http::ClientOptions options;
    options.timeout = std::chrono::milliseconds(3000);
    if (follow) {
        const std::string origin = server().url("/");
        options.redirects = http::RedirectPolicy::checked([origin](const http::RedirectAttempt& attempt) -> sitelens::Result<void> {
            // The origin ends in a slash, so with port 4000 a redirect to port 40001 does not pass
            // as the same server. The limit on `previous` ends the loop an answer makes by
            // redirecting to itself.
            if (!attempt.next_url.starts_with(origin) || attempt.previous.size() > 3) return sitelens::fail("not followed");
            return {};
        });
    } else {
        options.redirects = http::RedirectPolicy::none();
    }
    auto client = http::Client::build(std::move(options));
    if (!client) {
        std::fprintf(stderr, "http_fuzz: no client: %s\n", client.error().display().c_str());
        std::abort();
    }
    return std::move(*client);
}

void check_response(const http::Response& response) {
    for (const auto& [name, value] : response.headers) {
        // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
        // 0x7E). An empty value passes.
        for (const char c : value) check(c == '\t' || (c >= 0x20 && c <= 0x7E), "a header value kept an invisible byte");
    }
    (void)response.status_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const http::Client FOLLOWING = make_client(true);
    static const http::Client PLAIN = make_client(false);
    // Must come before the request below. A one-byte input gives an empty answer: the connection
    // closes without a status line.
    server().set_answer(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    switch (data[0] % 3) {
        case 0:
            // A failed request is a normal outcome for arbitrary bytes; only an answer the client
            // accepted is checked.
            if (const auto response = FOLLOWING.send(http::Request::get(server().url("/page")))) check_response(*response);
            break;
        case 1:
            if (const auto response = PLAIN.send(http::Request::head(server().url("/page")))) check_response(*response);
            break;
        default:
            if (const auto record = sitelens::crawler::RequestCrawler::fetch_page(PLAIN, server().url("/dir/page?q=1"),
                                                                                  std::chrono::milliseconds(3000))) {
                check(sitelens::utf8::is_valid(record->content), "page text is not UTF-8");
            }
            break;
    }
    return 0;
}
