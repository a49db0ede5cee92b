// An IPv4 or IPv6 address as a value: what a name resolves to and what a socket connects to.
// The forms match the URL parser's (sitelens::url): IPv4 as one 32-bit number with the first
// octet in the high byte, IPv6 as eight 16-bit pieces in network order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct sockaddr;

namespace sitelens::http {

using Ipv4Address = std::uint32_t;
using Ipv6Address = std::array<std::uint16_t, 8>;

class IpAddress {
public:
    IpAddress(Ipv4Address v4) : value_(v4) {}  // NOLINT: implicit on purpose, like the variant
    IpAddress(const Ipv6Address& v6) : value_(v6) {}

    // Dotted-quad or RFC 5952 text ("127.0.0.1", "::1"); none for anything else.
    static std::optional<IpAddress> parse(std::string_view text);
    // From an AF_INET or AF_INET6 socket address; none for other families.
    static std::optional<IpAddress> from_sockaddr(const sockaddr* address);

    bool is_v4() const { return std::holds_alternative<Ipv4Address>(value_); }
    bool is_v6() const { return !is_v4(); }
    Ipv4Address v4() const { return std::get<Ipv4Address>(value_); }
    const Ipv6Address& v6() const { return std::get<Ipv6Address>(value_); }

    // "127.0.0.1", "::1" (no brackets).
    std::string to_string() const;

    friend bool operator==(const IpAddress& a, const IpAddress& b) { return a.value_ == b.value_; }

private:
    std::variant<Ipv4Address, Ipv6Address> value_;
};

}  // namespace sitelens::http
