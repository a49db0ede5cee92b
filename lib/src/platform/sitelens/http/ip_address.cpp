// IpAddress conversions over the socket API's own text forms (inet_pton / inet_ntop).
#include "sitelens/http/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace sitelens::http {

namespace {

Ipv6Address pieces_of(const in6_addr& address) {
    Ipv6Address pieces{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The bytes lie in network order, so the even one is the high half of its piece whatever
        // the host's byte order: 0x20 and 0x01 give 0x2001.
        pieces[i] = static_cast<std::uint16_t>((address.s6_addr[2 * i] << 8) | address.s6_addr[2 * i + 1]);
    }
    return pieces;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // inet_pton reads up to a NUL, which a string_view need not have at its end, hence the copy.
    const std::string input(text);
    in_addr v4{};
    if (inet_pton(AF_INET, input.c_str(), &v4) == 1) return IpAddress(Ipv4Address{ntohl(v4.s_addr)});
    in6_addr v6{};
    if (inet_pton(AF_INET6, input.c_str(), &v6) == 1) return IpAddress(pieces_of(v6));
    return std::nullopt;
}

std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* address) {
    if (address == nullptr) return std::nullopt;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        // Copying avoids reading through a pointer of another type. No length is passed, so the
        // caller must supply a whole sockaddr_in.
        std::memcpy(&v4, address, sizeof v4);
        return IpAddress(Ipv4Address{ntohl(v4.sin_addr.s_addr)});
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        return IpAddress(pieces_of(v6.sin6_addr));
    }
    return std::nullopt;
}

std::string IpAddress::to_string() const {
    // Large enough for the longest text of either family, so both branches share it.
    char buffer[INET6_ADDRSTRLEN] = {};
    if (is_v4()) {
        in_addr raw{};
        raw.s_addr = htonl(v4());
        inet_ntop(AF_INET, &raw, buffer, sizeof buffer);
        return buffer;
    }
    in6_addr raw{};
    const Ipv6Address& pieces = v6();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The reverse of pieces_of: 0x2001 is split into 0x20, then 0x01.
        raw.s6_addr[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
        raw.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
    }
    inet_ntop(AF_INET6, &raw, buffer, sizeof buffer);
    return buffer;
}

}  // namespace sitelens::http
