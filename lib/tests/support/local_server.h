// A real HTTP server for tests: cpp-httplib on 127.0.0.1 (or another local address) at an
// ephemeral or given port, serving from its own thread until the object goes away. Register handlers on server() before calling start().
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace test_support {

class LocalServer {
public:
    explicit LocalServer(std::string host = "127.0.0.1");
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Binds (to `port`, or any free port for 0), starts serving and waits until the accept loop runs.
    void start(int port = 0);
    int port() const { return port_; }
    // "http://<host>:<port>" followed by `path`.
    std::string url(const std::string& path = "/") const;
    // Serves a complete llms.txt, so a crawl's site audit finds nothing and adds no audit row to
    // the crawled pages.
    void serve_complete_llms_txt();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string host_;
    int port_ = 0;
};

}  // namespace test_support
