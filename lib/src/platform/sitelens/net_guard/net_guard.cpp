// The guard's address tables, the literal URL checks, the guarded resolver and the redirect policy.
#include "sitelens/net_guard/net_guard.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "sitelens/log/facade.h"
#include "sitelens/url/host.h"

namespace sitelens::net_guard {

namespace {

// Decides which destinations a crawl may reach and turns every refusal into a GuardError. The two
// address tables are the core: the literal URL check, the name lookup, the connect check and the
// redirect policy all end in them. A URL whose host is a name passes the literal check untouched,
// so for names the protection rests on the resolver, which screens the addresses before handing
// them on. At the edge to the HTTP client, a GuardError is flattened to its display text. The
// resolver changes no state of its own, and a lookup shares only a promise with its thread.
constexpr std::string_view LOG_TARGET = "quillmark_lib::sitelens::net_guard";
constexpr std::size_t MAX_REQUESTS_IN_CHAIN = 6;

// Rust-style debug quoting of a text payload.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Escapes only quotes and backslashes, so a"b becomes "a\"b"; any other character, control
    // characters included, passes through as it is.
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Durations in log lines: "5s" for whole seconds, else milliseconds ("250ms").
std::string duration_text(std::chrono::milliseconds duration) {
    // 5000 gives "5s" and 1500 gives "1500ms", so no fraction is ever rounded away.
    if (duration.count() % 1000 == 0) return fmt::format("{}s", duration.count() / 1000);
    return fmt::format("{}ms", duration.count());
}

// An address is eight 16-bit pieces, high byte first: byte 9 is the low half of piece 4. `index`
// must be below 16.
std::uint8_t byte_at(const http::Ipv6Address& address, std::size_t index) {
    const std::uint16_t piece = address[index / 2];
    return static_cast<std::uint8_t>(index % 2 == 0 ? piece >> 8 : piece & 0xFF);
}

http::Ipv4Address v4_from_bytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    // The casts come before the shifts because a std::uint8_t promotes to signed int, where 128 or
    // more shifted by 24 would not fit. 10, 0, 0, 1 gives 0x0A000001.
    return (static_cast<http::Ipv4Address>(a) << 24) | (static_cast<http::Ipv4Address>(b) << 16) |
           (static_cast<http::Ipv4Address>(c) << 8) | d;
}

http::Ipv4Address last_32_bits(const http::Ipv6Address& address) {
    return (static_cast<http::Ipv4Address>(address[6]) << 16) | address[7];
}

// Counts in 16-bit pieces, not bytes, and `to` is exclusive: (0, 6) covers the first 96 bits.
bool all_zero(const http::Ipv6Address& address, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (address[i] != 0) return false;
    }
    return true;
}

// Host text without the brackets curl keeps around IPv6 literals.
std::string bare_host(const std::string& host) {
    // The size test keeps a lone "[" from matching and substr from getting a negative length.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

std::string GuardError::display() const {
    switch (kind_) {
        case Kind::Scheme: return fmt::format("only http and https URLs can be crawled (got '{}')", subject_);
        case Kind::ForbiddenAddress:
            return fmt::format("'{}' points at a private or internal address, which the hosted connector does not crawl",
                               subject_);
        case Kind::Unresolvable: return fmt::format("'{}' could not be resolved", subject_);
        case Kind::InvalidUrl: return fmt::format("'{}' is not a valid absolute URL", subject_);
        case Kind::TooManyRedirects: return "too many redirects";
    }
    // Reached only by a value outside the enum; each named kind returns above.
    return {};
}

std::string GuardError::debug() const {
    switch (kind_) {
        case Kind::Scheme: return "Scheme(" + quoted(subject_) + ")";
        case Kind::ForbiddenAddress:
            return "ForbiddenAddress { host: " + quoted(subject_) + ", ip: " + (ip_ ? ip_->to_string() : "") + " }";
        case Kind::Unresolvable: return "Unresolvable(" + quoted(subject_) + ")";
        case Kind::InvalidUrl: return "InvalidUrl(" + quoted(subject_) + ")";
        case Kind::TooManyRedirects: return "TooManyRedirects";
    }
    return {};
}

// Expects the first octet in the top byte, the layout v4_from_bytes builds. The IPv6 table calls
// this for embedded addresses too, so a range added here also covers those forms.
bool is_forbidden_v4(http::Ipv4Address address) {
    const unsigned a = address >> 24;
    const unsigned b = (address >> 16) & 0xFF;
    const unsigned c = (address >> 8) & 0xFF;
    if (a == 0 || a == 10 || a == 127) return true;       // this network, private, loopback
    if (a == 100 && b >= 64 && b <= 127) return true;     // shared address space
    if (a == 169 && b == 254) return true;                // link-local
    if (a == 172 && b >= 16 && b <= 31) return true;      // private
    if (a == 192 && b == 0 && c == 0) return true;        // IETF protocol assignments
    if (a == 192 && b == 0 && c == 2) return true;        // documentation
    if (a == 192 && b == 168) return true;                // private
    if (a == 198 && (b == 18 || b == 19)) return true;    // benchmarking
    if (a == 198 && b == 51 && c == 100) return true;     // documentation
    if (a == 203 && b == 0 && c == 113) return true;      // documentation
    return a >= 224;                                      // multicast, reserved, broadcast
}

// Forms that carry an IPv4 address are judged by that address, since traffic to them may end up at
// the IPv4 host. Their prefixes do not overlap, so each of these returns is final for its form.
bool is_forbidden_v6(const http::Ipv6Address& s) {
    if (all_zero(s, 0, 5) && s[5] == 0xFFFF) return is_forbidden_v4(last_32_bits(s));  // IPv4-mapped
    // Takes in the unspecified address :: and the loopback ::1, which therefore need no lines of
    // their own.
    if (all_zero(s, 0, 6)) return true;                                                 // ::/96
    if (all_zero(s, 0, 4) && s[4] == 0xFFFF && s[5] == 0) return is_forbidden_v4(last_32_bits(s));
    if (s[0] == 0x64 && s[1] == 0xFF9B && s[2] == 0x0001) {
        // Local-use NAT64 /48: the IPv4 address sits in bytes 6, 7, 9 and 10 (byte 8 is reserved).
        const auto embedded = v4_from_bytes(byte_at(s, 6), byte_at(s, 7), byte_at(s, 9), byte_at(s, 10));
        // 64:ff9b:1:a00:0:100:: carries 10, 0, 0 and 1 in those bytes and is refused here. The
        // last 32 bits are judged as well, so an address passes only if both readings are allowed.
        if (is_forbidden_v4(embedded)) return true;
        return is_forbidden_v4(last_32_bits(s));
    }
    if (s[0] == 0x64 && s[1] == 0xFF9B && all_zero(s, 2, 6)) return is_forbidden_v4(last_32_bits(s));  // NAT64
    // The IPv4 address follows the prefix directly: 2002:a00:1:: yields 0x0A000001, which is
    // 10.0.0.1.
    if (s[0] == 0x2002) return is_forbidden_v4((static_cast<http::Ipv4Address>(s[1]) << 16) | s[2]);  // 6to4
    if ((s[0] & 0xFE00) == 0xFC00) return true;  // unique local
    // The mask leaves the lowest seven bits open, so one test spans fe80 to feff.
    if ((s[0] & 0xFF80) == 0xFE80) return true;  // link-local and the former site-local range
    if ((s[0] & 0xFF00) == 0xFF00) return true;  // multicast
    if (s[0] == 0x2001 && s[1] == 0x0DB8) return true;                 // documentation
    if (s[0] == 0x3FFF && (s[1] & 0xF000) == 0) return true;           // documentation
    if (s[0] == 0x2001 && s[1] == 0x0002 && s[2] == 0) return true;    // benchmarking
    if (s[0] == 0x0100 && all_zero(s, 1, 4)) return true;              // discard-only
    if (s[0] == 0x2001 && s[1] == 0) return true;                      // Teredo
    // Each mask ignores the last four bits of the second piece: 2001:10 to 2001:1f, then 2001:20
    // to 2001:2f.
    if (s[0] == 0x2001 && ((s[1] & 0xFFF0) == 0x0010 || (s[1] & 0xFFF0) == 0x0020)) return true;  // ORCHID
    return false;
}

bool is_forbidden(const http::IpAddress& address) {
    return address.is_v4() ? is_forbidden_v4(address.v4()) : is_forbidden_v6(address.v6());
}

GuardResult check_url_literal(const url::Url& parsed) {
    const std::string_view scheme = parsed.scheme();
    if (scheme != "http" && scheme != "https") return tl::unexpected(GuardError::scheme(std::string(scheme)));
    switch (parsed.host_kind()) {
        case url::HostKind::Domain: return {};
        case url::HostKind::Ipv4: {
            const http::Ipv4Address address = *parsed.ipv4();
            if (!is_forbidden_v4(address)) return {};
            // The host text is rebuilt from the numeric address, so the message names the address
            // that was judged.
            std::string host;
            url::serialize_ipv4(address, host);
            return tl::unexpected(GuardError::forbidden_address(std::move(host), address));
        }
        case url::HostKind::Ipv6: {
            const http::Ipv6Address address = *parsed.ipv6();
            if (!is_forbidden_v6(address)) return {};
            std::string host;
            url::serialize_ipv6(address, host);
            return tl::unexpected(GuardError::forbidden_address(std::move(host), address));
        }
        // A host that is neither a name nor an IP literal is refused rather than let through.
        default: return tl::unexpected(GuardError::invalid_url(parsed.href()));
    }
}

GuardResult check_url_literal_str(std::string_view text) {
    const auto parsed = url::parse(text);
    if (!parsed) return tl::unexpected(GuardError::invalid_url(std::string(text)));
    return check_url_literal(*parsed);
}

std::future<LookupResult> system_lookup(const std::string& host, std::uint16_t port) {
    auto promise = std::make_shared<std::promise<LookupResult>>();
    auto future = promise->get_future();
    // Captures by value because the thread may outlive the caller and its `host` reference; the
    // shared promise keeps the result's place alive after the future is dropped.
    const auto lookup = [promise, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo may list the same address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        if (code != 0) {
            // EAI_SYSTEM means the real reason is in errno, which has to be read on this thread
            // before another call overwrites it.
            promise->set_value(fail(code == EAI_SYSTEM ? std::system_category().message(errno) : gai_strerror(code)));
            return;
        }
        std::vector<http::IpAddress> addresses;
        for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
            if (auto address = http::IpAddress::from_sockaddr(entry->ai_addr)) addresses.push_back(*address);
        }
        freeaddrinfo(found);
        promise->set_value(std::move(addresses));
    };
    try {
        std::thread(lookup).detach();
    } catch (const std::system_error& error) {
        // If the thread never started, the lambda never ran, so the promise is still unset and the
        // caller gets an error at once instead of waiting for the time-out.
        promise->set_value(fail(std::string("could not start the lookup: ") + error.what()));
    }
    return future;
}

tl::expected<std::vector<http::IpAddress>, GuardError> GuardedResolver::resolve_name(const std::string& name) const {
    // Port 0 serves as a placeholder, as only the addresses are used.
    std::future<LookupResult> pending = lookup_(name, 0);
    // Giving up drops the future. One that comes from a std::promise does not block when
    // destroyed, so the time-out holds; a lookup function built on std::async would block here.
    if (pending.wait_for(timeout_) != std::future_status::ready) {
        log::logf(log::Level::Debug, LOG_TARGET, "lookup of '{}' timed out after {}", name, duration_text(timeout_));
        return tl::unexpected(GuardError::unresolvable(name));
    }
    LookupResult result = pending.get();
    if (!result) {
        log::logf(log::Level::Debug, LOG_TARGET, "lookup of '{}' failed: {}", name, result.error().display());
        return tl::unexpected(GuardError::unresolvable(name));
    }
    if (result->empty()) return tl::unexpected(GuardError::unresolvable(name));
    // One forbidden address refuses the whole name, even when others are public; filtering the
    // list instead would let a mixed answer through.
    for (const http::IpAddress& address : *result) {
        if (is_forbidden(address)) return tl::unexpected(GuardError::forbidden_address(name, address));
    }
    return std::move(*result);
}

Result<std::vector<http::IpAddress>> GuardedResolver::resolve(const std::string& host) const {
    auto addresses = resolve_name(host);
    // Callers of this override see only the message; the kind and the address are available from
    // resolve_name alone.
    if (!addresses) return tl::unexpected(addresses.error().to_error());
    return std::move(*addresses);
}

std::optional<std::string> GuardedResolver::check_connect(const std::string& host, const http::IpAddress& address) const {
    // Runs the same table on the address about to be used. No value means the connection may go
    // ahead; a string is the reason for refusing it.
    if (!is_forbidden(address)) return std::nullopt;
    return GuardError::forbidden_address(bare_host(host), address).display();
}

http::RedirectPolicy redirect_policy() {
    return http::RedirectPolicy::checked([](const http::RedirectAttempt& attempt) -> Result<void> {
        // With five URLs already requested the sixth may go out; with six the chain ends, before
        // the next target is even parsed.
        if (attempt.previous.size() >= MAX_REQUESTS_IN_CHAIN) return tl::unexpected(GuardError::too_many_redirects().to_error());
        const auto target = url::parse(attempt.next_url);
        if (!target) return tl::unexpected(GuardError::invalid_url(attempt.next_url).to_error());
        // A redirect to a host name passes here, so its addresses are checked only if the client
        // also carries the address guard.
        if (auto checked = check_url_literal(*target); !checked) return tl::unexpected(checked.error().to_error());
        return {};
    });
}

std::shared_ptr<const http::AddressGuard> address_guard() {
    return std::make_shared<GuardedResolver>(system_lookup, std::chrono::milliseconds(RESOLVE_TIMEOUT));
}

http::ClientOptions apply(http::ClientOptions options, bool enabled) {
    if (!enabled) return options;
    // Replaces any guard the caller had set; with `enabled` false the options come back unchanged.
    options.guard = address_guard();
    return options;
}

}  // namespace sitelens::net_guard
