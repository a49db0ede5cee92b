// LocalServer: bind first (so the port is known and connections queue), then serve on a thread.
#include "support/local_server.h"

#include <chrono>
#include <stdexcept>

namespace test_support {

LocalServer::LocalServer(std::string host) : server_(std::make_unique<httplib::Server>()), host_(std::move(host)) {
    // A reply goes out as it is written: with Nagle's algorithm its second write waited for the
    // client's delayed acknowledgement, some 40 ms per request on loopback.
    server_->set_tcp_nodelay(true);
}

LocalServer::~LocalServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void LocalServer::start(int port) {
    if (port == 0) {
        port_ = server_->bind_to_any_port(host_);
    } else {
        port_ = server_->bind_to_port(host_, port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("test server could not bind to " + host_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string LocalServer::url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

void LocalServer::serve_complete_llms_txt() {
    server_->Get("/llms.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("# Site\n> A test site\n- [Home](/)\n", "text/plain");
    });
}

}  // namespace test_support
