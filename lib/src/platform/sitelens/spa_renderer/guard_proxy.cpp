// The confining SOCKS5 proxy: handshake, the guard's decision, the checked connect, and the relay.
#include "sitelens/spa_renderer/guard_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "sitelens/log/facade.h"

namespace sitelens::spa_renderer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view PROXY_LOG_TARGET = "quillmark_lib::sitelens::spa_renderer";
constexpr std::uint8_t SOCKS_VERSION = 5;
constexpr std::uint8_t NO_AUTHENTICATION = 0;
constexpr std::uint8_t NO_ACCEPTABLE_METHOD = 0xFF;
constexpr std::uint8_t CMD_CONNECT = 1;
constexpr std::uint8_t ATYP_IPV4 = 1;
constexpr std::uint8_t ATYP_DOMAIN = 3;
constexpr std::uint8_t ATYP_IPV6 = 4;
// Held once per direction, so a relayed connection uses two of these.
constexpr std::size_t RELAY_BUFFER = 16 * 1024;
constexpr std::size_t MAX_REFUSALS_KEPT = 100;

// The values are sent as the second byte of the SOCKS5 reply, so they are fixed by the protocol
// and must not be renumbered.
enum class Reply : std::uint8_t {
    Succeeded = 0,
    GeneralFailure = 1,
    NotAllowed = 2,
    HostUnreachable = 4,
    ConnectionRefused = 5,
    TimedOut = 6,
    CommandNotSupported = 7,
    AddressTypeNotSupported = 8,
};

void close_proxy_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Resetting to -1 makes a second close harmless; otherwise it could hit a descriptor number
    // that has been reused meanwhile.
    fd = -1;
}

// Closes the descriptor when the scope ends.
struct FdGuard {
    int fd;
    ~FdGuard() { close_proxy_fd(fd); }
};

int poll_millis(Clock::time_point deadline) {
    // Rounds up: with 0.4 ms left, rounding down would give 0 and the callers' loops would spin
    // without sleeping until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap keeps the value within an int. A poll that returns after 60 s is not yet a time-out,
    // so callers compare the clock with their deadline again.
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Waits for `events` on `fd`; false on the deadline, on stopping, or on an error.
bool wait_for(int fd, short events, int stop_fd, Clock::time_point deadline) {
    while (true) {
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, poll_millis(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // Stopping wins over readiness, so a busy connection cannot hold up the proxy's shutdown.
        if (ready < 0 || fds[1].revents != 0) return false;
        // Errors and hang-ups count as ready as well; the recv, send or SO_ERROR query that
        // follows then reports what happened.
        if (fds[0].revents != 0) return true;
        if (Clock::now() >= deadline) return false;
    }
}

// Fills exactly `size` bytes and takes no more from the socket, so data the client sends right
// after its request stays there for relay(). A size of 0 succeeds without reading.
bool read_exact(int fd, std::uint8_t* out, std::size_t size, int stop_fd, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count = ::recv(fd, out + got, size - got, 0);
        if (count > 0) {
            got += static_cast<std::size_t>(count);
            continue;
        }
        // The peer closed before the full size arrived, which leaves the message incomplete.
        if (count == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Reading is tried first and waiting follows only when nothing is there, so bytes that
        // have already arrived cost no poll.
        if (!wait_for(fd, POLLIN, stop_fd, deadline)) return false;
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size, int stop_fd, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, whose
        // default action ends the whole process.
        const ssize_t count = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait_for(fd, POLLOUT, stop_fd, deadline)) return false;
    }
    return true;
}

void send_reply(int fd, Reply reply, int stop_fd, Clock::time_point deadline) {
    // The bound address is not used by browsers; 0.0.0.0:0 says nothing about ours.
    const std::array<std::uint8_t, 10> message = {SOCKS_VERSION, static_cast<std::uint8_t>(reply), 0, ATYP_IPV4, 0, 0, 0, 0, 0, 0};
    // The result is ignored: after a refusal the connection closes anyway, and after a success
    // relay() notices a dead client itself.
    write_all(fd, message.data(), message.size(), stop_fd, deadline);
}

// What the client asked to reach.
struct Destination {
    std::string host;  // a name, or an address in text form
    // Set when the client gave an address, be it in binary form or as text in the name field.
    // serve() then skips the resolver but not the guard's address check.
    std::optional<http::IpAddress> literal;
    std::uint16_t port = 0;

    // For logs: a name the client sent may hold any byte, so only printable ones are kept.
    std::string shown() const {
        std::string printable = host;
        for (char& c : printable) {
            // Keeps line breaks and other control bytes from splitting or forging log lines. Where
            // char is signed, bytes from 0x80 up are negative and become '?' too.
            if (c < ' ' || c == 0x7F) c = '?';
        }
        // IPv6 text contains colons itself, so brackets set the port apart: [::1]:443.
        const bool bracket = literal && literal->is_v6();
        return fmt::format("{}{}{}:{}", bracket ? "[" : "", printable, bracket ? "]" : "", port);
    }
};

// A name as a resolver may be asked about it: printable, without spaces, and not too long.
bool plausible_name(const std::string& name) {
    // 253 characters is the longest a DNS name can be in text form.
    if (name.empty() || name.size() > 253) return false;
    for (const char c : name) {
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

// Reads the greeting and the request; answers a method the client did not offer or a command or
// address type we do not serve. None when the connection is to be closed.
std::optional<Destination> read_request(int fd, int stop_fd, Clock::time_point deadline) {
    // Method count and name length are each a single byte, so 255 is the most any read below can
    // ask for.
    std::array<std::uint8_t, 255> buffer{};
    if (!read_exact(fd, buffer.data(), 2, stop_fd, deadline) || buffer[0] != SOCKS_VERSION) return std::nullopt;
    const std::size_t method_count = buffer[1];
    if (!read_exact(fd, buffer.data(), method_count, stop_fd, deadline)) return std::nullopt;
    bool offered = false;
    // The client may list its methods in any order, so the whole list is searched.
    for (std::size_t i = 0; i < method_count; ++i) offered = offered || buffer[i] == NO_AUTHENTICATION;
    const std::array<std::uint8_t, 2> choice = {SOCKS_VERSION, offered ? NO_AUTHENTICATION : NO_ACCEPTABLE_METHOD};
    // The choice is sent even when nothing suitable was offered, so the client learns why before
    // the connection closes.
    if (!write_all(fd, choice.data(), choice.size(), stop_fd, deadline) || !offered) return std::nullopt;

    if (!read_exact(fd, buffer.data(), 4, stop_fd, deadline) || buffer[0] != SOCKS_VERSION) return std::nullopt;
    // Command and address type are copied out now because the reads below reuse the buffer.
    const std::uint8_t command = buffer[1];
    const std::uint8_t address_type = buffer[3];
    Destination destination;
    if (address_type == ATYP_IPV4) {
        if (!read_exact(fd, buffer.data(), 4, stop_fd, deadline)) return std::nullopt;
        // The bytes arrive highest first: 127, 0, 0, 1 becomes 0x7F000001. The cast comes before
        // the shift, as a first byte of 128 or more would not fit a signed int after shifting by
        // 24.
        destination.literal = http::IpAddress(http::Ipv4Address{(static_cast<std::uint32_t>(buffer[0]) << 24) |
                                                                (static_cast<std::uint32_t>(buffer[1]) << 16) |
                                                                (static_cast<std::uint32_t>(buffer[2]) << 8) | buffer[3]});
    } else if (address_type == ATYP_IPV6) {
        if (!read_exact(fd, buffer.data(), 16, stop_fd, deadline)) return std::nullopt;
        http::Ipv6Address pieces{};
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Two bytes make one 16-bit group: 0x20 and 0x01 give 0x2001.
            pieces[i] = static_cast<std::uint16_t>((buffer[2 * i] << 8) | buffer[2 * i + 1]);
        }
        destination.literal = http::IpAddress(pieces);
    } else if (address_type == ATYP_DOMAIN) {
        if (!read_exact(fd, buffer.data(), 1, stop_fd, deadline)) return std::nullopt;
        const std::size_t length = buffer[0];
        if (!read_exact(fd, buffer.data(), length, stop_fd, deadline)) return std::nullopt;
        destination.host.assign(reinterpret_cast<const char*>(buffer.data()), length);
        std::string bare = destination.host;
        // An IPv6 address may come in the name field with brackets, so "[::1]" is parsed as "::1".
        // Addresses written as text are thereby recognised as addresses rather than sent to the
        // resolver as names.
        if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
        destination.literal = http::IpAddress::parse(bare);
    } else {
        // The length of an unknown address type is unknown too, so the rest of the request cannot
        // be read and the refusal goes out at once.
        send_reply(fd, Reply::AddressTypeNotSupported, stop_fd, deadline);
        return std::nullopt;
    }
    if (!read_exact(fd, buffer.data(), 2, stop_fd, deadline)) return std::nullopt;
    // Highest byte first, so 0x01 and 0xBB give 443.
    destination.port = static_cast<std::uint16_t>((buffer[0] << 8) | buffer[1]);
    // The guard and the log see one uniform spelling of an address, however the client wrote it.
    if (destination.literal) destination.host = destination.literal->to_string();

    // Tested only after the address and port have been read, so the refusal follows a complete
    // request.
    if (command != CMD_CONNECT) {
        send_reply(fd, Reply::CommandNotSupported, stop_fd, deadline);
        return std::nullopt;
    }
    return destination;
}

// `length` is set to the size of the structure really used, which connect() needs together with
// the larger storage.
sockaddr_storage socket_address(const http::IpAddress& address, std::uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    if (address.is_v4()) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        // v4() holds the address as a number in host order, while the socket structure wants
        // network order.
        v4->sin_addr.s_addr = htonl(address.v4());
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        for (std::size_t i = 0; i < 8; ++i) {
            // The groups are split by hand into high and low byte, which gives network order on
            // any machine: 0x2001 becomes 0x20, 0x01.
            v6->sin6_addr.s6_addr[2 * i] = static_cast<std::uint8_t>(address.v6()[i] >> 8);
            v6->sin6_addr.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(address.v6()[i] & 0xFF);
        }
        length = sizeof(sockaddr_in6);
    }
    return storage;
}

// A connected non-blocking socket to `address`, or the reply that says why not.
std::variant<int, Reply> connect_to(const http::IpAddress& address, std::uint16_t port, int stop_fd,
                                    Clock::time_point deadline) {
    socklen_t length = 0;
    const sockaddr_storage target = socket_address(address, port, length);
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Reply::GeneralFailure;
    // The caller owns a returned descriptor. Every path that returns a Reply after the socket was
    // opened closes it first.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0) return fd;
    if (errno != EINPROGRESS) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error == ECONNREFUSED ? Reply::ConnectionRefused : Reply::HostUnreachable;
    }
    // Also false when the proxy is stopping; the client is then told of a time-out.
    if (!wait_for(fd, POLLOUT, stop_fd, deadline)) {
        ::close(fd);
        return Reply::TimedOut;
    }
    // Becoming writable means only that the attempt is over. SO_ERROR tells whether it succeeded,
    // with 0 for a connected socket.
    int error = 0;
    socklen_t error_length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
    if (error == 0) return fd;
    ::close(fd);
    return error == ECONNREFUSED ? Reply::ConnectionRefused : Reply::HostUnreachable;
}

// One direction of the relay: bytes read from `from` wait in `buffer` until `to` takes them.
struct Direction {
    int from;
    int to;
    std::array<std::uint8_t, RELAY_BUFFER> buffer{};
    // The unsent bytes lie in [start, end). After reading 1000 bytes and sending 600, start is 600
    // and the next send begins there.
    std::size_t start = 0;
    std::size_t end = 0;
    // `reading_done` means `from` has reached its end; `write_shut` means that end was passed on
    // to `to`. The second follows only once the buffer is empty.
    bool reading_done = false;
    bool write_shut = false;

    bool pending() const { return start < end; }
};

// Copies both ways until both sides have finished, either fails, the connection idles too long
// or the proxy stops.
void relay(int client, int upstream, int stop_fd, std::chrono::milliseconds idle_timeout) {
    auto up = std::make_unique<Direction>(Direction{client, upstream});
    auto down = std::make_unique<Direction>(Direction{upstream, client});
    auto idle_deadline = Clock::now() + idle_timeout;
    // One direction may end long before the other: a client that has finished sending still
    // receives the rest of the response.
    while (!(up->write_shut && down->write_shut)) {
        short client_events = 0;
        short upstream_events = 0;
        for (Direction* d : {up.get(), down.get()}) {
            short& from_events = d->from == client ? client_events : upstream_events;
            short& to_events = d->to == client ? client_events : upstream_events;
            // Reads only into an empty buffer. A slow receiver thus holds back the sender through
            // TCP, and memory use stays at one buffer per direction.
            if (!d->reading_done && !d->pending()) from_events |= POLLIN;
            if (d->pending()) to_events |= POLLOUT;
        }
        // A side we want nothing from is left out, so its hang-up cannot wake us over and over.
        pollfd fds[3] = {{client_events != 0 ? client : -1, client_events, 0},
                         {upstream_events != 0 ? upstream : -1, upstream_events, 0},
                         {stop_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, poll_millis(idle_deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[2].revents != 0) return;
        if (ready == 0) {
            // poll() sleeps 60 s at most, so with an idle limit of 150 s it can return empty twice
            // before the limit is reached.
            if (Clock::now() >= idle_deadline) return;
            continue;
        }
        bool moved = false;
        for (Direction* d : {up.get(), down.get()}) {
            const short from_revents = d->from == client ? fds[0].revents : fds[1].revents;
            const short to_revents = d->to == client ? fds[0].revents : fds[1].revents;
            // Hang-ups and errors lead to a recv as well, since data may still be queued before
            // the end and the call then reports the end or the error.
            if (!d->reading_done && !d->pending() && (from_revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t count = ::recv(d->from, d->buffer.data(), d->buffer.size(), 0);
                if (count > 0) {
                    d->start = 0;
                    d->end = static_cast<std::size_t>(count);
                    moved = true;
                } else if (count == 0) {
                    d->reading_done = true;
                } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                    return;
                }
            }
            // Freshly read bytes usually go out on the next turn, because POLLOUT was not asked
            // for while the buffer was empty.
            if (d->pending() && (to_revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                const ssize_t count = ::send(d->to, d->buffer.data() + d->start, d->end - d->start, MSG_NOSIGNAL);
                if (count > 0) {
                    d->start += static_cast<std::size_t>(count);
                    moved = true;
                } else if (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                    return;
                }
            }
            // Passes the end of the stream on as a half-close. Doing so with bytes still pending
            // would cut off the tail of the transfer.
            if (d->reading_done && !d->pending() && !d->write_shut) {
                ::shutdown(d->to, SHUT_WR);
                d->write_shut = true;
            }
        }
        // Only bytes that really moved extend the deadline, in either direction, so a long
        // download keeps the connection alive while the client is silent.
        if (moved) idle_deadline = Clock::now() + idle_timeout;
    }
}

}  // namespace

Result<std::unique_ptr<GuardProxy>> GuardProxy::start(std::shared_ptr<const http::AddressGuard> guard,
                                                      GuardProxyLimits limits) {
    // Refused here because serve() uses the guard without a null check.
    if (!guard) return fail("The browser proxy needs an address guard");
    std::unique_ptr<GuardProxy> proxy(new GuardProxy(std::move(guard), limits));

    int stop_pipe[2];
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail(fmt::format("Could not start the browser proxy: {}", std::strerror(errno)));
    }
    // Descriptors are handed to the proxy as soon as they exist, so on a later failure its
    // destructor closes them.
    proxy->stop_read_fd_ = stop_pipe[0];
    proxy->stop_write_fd_ = stop_pipe[1];

    proxy->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (proxy->listen_fd_ < 0) return fail(fmt::format("Could not start the browser proxy: {}", std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound to loopback, so other machines cannot connect to the proxy.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname() below reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(proxy->listen_fd_, 128) != 0 ||
        ::getsockname(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(fmt::format("Could not start the browser proxy: {}", std::strerror(errno)));
    }
    proxy->port_ = ntohs(address.sin_port);
    try {
        // Started last, since the loop uses the listening socket and the stop pipe at once. The
        // raw pointer stays valid because the destructor joins this thread before the members go
        // away.
        proxy->acceptor_ = std::thread([raw = proxy.get()] { raw->accept_loop(); });
    } catch (const std::system_error& error) {
        return fail(fmt::format("Could not start the browser proxy: {}", error.what()));
    }
    return proxy;
}

GuardProxy::GuardProxy(std::shared_ptr<const http::AddressGuard> guard, GuardProxyLimits limits)
    : guard_(std::move(guard)), limits_(limits) {}

GuardProxy::~GuardProxy() {
    if (stop_write_fd_ >= 0) {
        const char signal = 1;
        // One byte is enough for every thread: nobody reads it, so the pipe stays readable and
        // each poll on it, in the acceptor and in the workers, wakes up.
        [[maybe_unused]] const auto written = ::write(stop_write_fd_, &signal, 1);
    }
    // The acceptor goes first. After that no new worker can appear and workers_ is used by this
    // thread alone, which is why the list needs no lock.
    if (acceptor_.joinable()) acceptor_.join();
    reap_finished_workers(true);
    // Closed only after all threads are joined; until then they still poll these descriptors, and
    // a freed number could be reused by another socket.
    close_proxy_fd(listen_fd_);
    close_proxy_fd(stop_read_fd_);
    close_proxy_fd(stop_write_fd_);
}

std::vector<std::string> GuardProxy::browser_flags() const {
    const std::string proxy = fmt::format("127.0.0.1:{}", port_);
    return {
        "--proxy-server=socks5://" + proxy,
        // Loopback and link-local hosts would otherwise be reached directly.
        "--proxy-bypass-list=<-loopback>",
        // Names go to the proxy unresolved; anything that would resolve one itself gets nothing.
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
        "--disable-quic",
        // WebRTC would send UDP (STUN, media) past any proxy; the switch's name changed over
        // versions, and a browser ignores the one it does not know.
        "--webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
    };
}

std::vector<std::string> GuardProxy::refused() const {
    // Returns a copy made under the lock, as workers may be adding entries while the browser runs.
    std::lock_guard lock(refused_mutex_);
    return refused_;
}

void GuardProxy::note_refusal(const std::string& destination) {
    std::lock_guard lock(refused_mutex_);
    // The first 100 refusals are kept and later ones dropped, so a page that retries endlessly
    // cannot grow the list; the log still gets each one.
    if (refused_.size() < MAX_REFUSALS_KEPT) refused_.push_back(destination);
}

// With `all` this waits for workers that are still running, which ends soon only once stopping was
// signalled. Without it, only threads that have set `done` are joined, so the accept loop is not
// held up.
void GuardProxy::reap_finished_workers(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || it->done->load()) {
            if (it->thread.joinable()) it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void GuardProxy::accept_loop() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}};
        // Wakes once a second even without new clients, so finished threads are joined on a quiet
        // proxy too.
        const int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        reap_finished_workers(false);
        if (ready <= 0 || fds[0].revents == 0) continue;
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) continue;
        // Above the limit the client is closed without a SOCKS answer, which costs no thread.
        if (active_.load() >= limits_.max_connections) {
            ::close(client);
            continue;
        }
        // Shared between the worker and its list entry, so the flag can be written and read
        // without either depending on where the other lives.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Counted before the thread starts, so a quick run of new clients cannot slip past the
        // limit while earlier workers are still starting.
        ++active_;
        try {
            std::thread worker([this, client, done] {
                serve(client);
                --active_;
                // Set as the last step, so a join after seeing it waits only for the thread to
                // exit.
                done->store(true);
            });
            workers_.push_back(Worker{std::move(worker), done});
        } catch (const std::system_error&) {
            // The thread did not start, so neither serve() nor its guard will run; the count and
            // the descriptor are put back here.
            --active_;
            ::close(client);
        }
    }
}

void GuardProxy::serve(int client_fd) {
    FdGuard client{client_fd};
    // One deadline for the whole greeting and request, so a client sending a byte now and then
    // cannot hold a worker beyond it.
    const auto handshake_deadline = Clock::now() + limits_.handshake_timeout;
    const auto destination = read_request(client.fd, stop_read_fd_, handshake_deadline);
    if (!destination) return;

    const auto refuse = [&](Reply reply, const std::string& why) {
        note_refusal(destination->shown());
        log::logf(log::Level::Info, PROXY_LOG_TARGET, "The network guard kept the browser from {}: {}", destination->shown(), why);
        // Gets a fresh deadline, since resolving the name may have used up the handshake's.
        send_reply(client.fd, reply, stop_read_fd_, Clock::now() + limits_.handshake_timeout);
    };
    if (destination->port == 0) return refuse(Reply::NotAllowed, "port 0");

    std::vector<http::IpAddress> addresses;
    if (destination->literal) {
        addresses.push_back(*destination->literal);
    } else {
        if (!plausible_name(destination->host)) return refuse(Reply::NotAllowed, "not a host name");
        auto resolved = guard_->resolve(destination->host);
        if (!resolved) return refuse(Reply::NotAllowed, resolved.error().display());
        addresses = std::move(*resolved);
    }

    // Shared by all addresses rather than renewed for each, so a name with many dead addresses
    // takes no longer than a single one.
    const auto connect_deadline = Clock::now() + limits_.connect_timeout;
    Reply failure = Reply::HostUnreachable;
    int upstream = -1;
    for (const auto& address : addresses) {
        // Every address is checked where it is used, whatever the resolver said.
        if (auto refusal = guard_->check_connect(destination->host, address)) return refuse(Reply::NotAllowed, *refusal);
        auto connected = connect_to(address, destination->port, stop_read_fd_, connect_deadline);
        if (std::holds_alternative<int>(connected)) {
            upstream = std::get<int>(connected);
            break;
        }
        // The client hears the reason of the last attempt. An empty address list leaves the
        // initial HostUnreachable.
        failure = std::get<Reply>(connected);
        if (Clock::now() >= connect_deadline) break;
    }
    if (upstream < 0) {
        send_reply(client.fd, failure, stop_read_fd_, Clock::now() + limits_.handshake_timeout);
        return;
    }
    FdGuard upstream_guard{upstream};
    // Must go out before relay() starts, because the client takes the first bytes after its
    // request for the SOCKS reply.
    send_reply(client.fd, Reply::Succeeded, stop_read_fd_, Clock::now() + limits_.handshake_timeout);
    relay(client.fd, upstream, stop_read_fd_, limits_.idle_timeout);
}

}  // namespace sitelens::spa_renderer
