// A SOCKS5 proxy on loopback through which a confined browser makes every connection. For each
// CONNECT it resolves the name itself, asks an address guard about every address, and connects
// only to an address the guard allowed; a refused destination gets SOCKS reply 2 ("not allowed by
// ruleset") and nothing is sent towards it. Redirects, subresources and scripts' requests are
// each a new connection, so each is decided on its own. Lives as long as one browser.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sitelens/http/address_guard.h"
#include "sitelens/types/error.h"

namespace sitelens::spa_renderer {

struct GuardProxyLimits {
    // Connections relayed at once; one more is closed as soon as it is accepted.
    std::size_t max_connections = 64;
    // For the client's greeting and request.
    std::chrono::milliseconds handshake_timeout{10'000};
    // For reaching the destination, over all its addresses.
    std::chrono::milliseconds connect_timeout{10'000};
    // A relayed connection with no bytes either way for this long is closed.
    std::chrono::milliseconds idle_timeout{30'000};
};

class GuardProxy {
public:
    // Listens on 127.0.0.1 at a free port and serves from a thread of its own.
    static Result<std::unique_ptr<GuardProxy>> start(std::shared_ptr<const http::AddressGuard> guard,
                                                     GuardProxyLimits limits = {});

    GuardProxy(const GuardProxy&) = delete;
    GuardProxy& operator=(const GuardProxy&) = delete;
    // Stops accepting, closes every connection and waits for their threads.
    ~GuardProxy();

    std::uint16_t port() const { return port_; }

    // The browser flags that send all its traffic here: the proxy for every URL with no implicit
    // bypass of loopback and link-local hosts, no name resolution of its own (so nothing leaks
    // around the proxy by prefetching), no QUIC and no WebRTC UDP outside the proxy.
    std::vector<std::string> browser_flags() const;

    // Destinations refused so far ("host:port"), for logs and tests.
    std::vector<std::string> refused() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    GuardProxy(std::shared_ptr<const http::AddressGuard> guard, GuardProxyLimits limits);
    void accept_loop();
    void serve(int client_fd);
    void reap_finished_workers(bool all);
    void note_refusal(const std::string& destination);

    std::shared_ptr<const http::AddressGuard> guard_;
    GuardProxyLimits limits_;
    int listen_fd_ = -1;
    // Readable once the proxy is stopping; every wait also watches it.
    int stop_read_fd_ = -1;
    int stop_write_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::list<Worker> workers_;  // touched by the accept thread, and by the destructor after it ended
    std::atomic<std::size_t> active_{0};
    mutable std::mutex refused_mutex_;
    std::vector<std::string> refused_;
};

}  // namespace sitelens::spa_renderer
