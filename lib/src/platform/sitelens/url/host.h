// Host parsing and serialisation: domains (through IDNA), IPv4 in all its numeric forms, IPv6,
// and the opaque hosts of non-special URLs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/url/parse_error.h"
#include "sitelens/url/url.h"

namespace sitelens::url {

// Parses `input` (UTF-8, possibly percent-encoded) as the host of a URL and writes its
// serialisation to `out` (cleared first). `is_opaque` is true for non-special URLs.
ParseError parse_host(std::string_view input, bool is_opaque, std::string& out, HostKind& kind);

// The URL Standard's IPv4 parser ("0x7f.1", "2130706433", "0177.0.0.1"); none when the text is
// not an IPv4 address.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// IPv6 text without brackets ("::1", "::ffff:1.2.3.4").
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

// "127.0.0.1"
void serialize_ipv4(std::uint32_t address, std::string& out);
// Lower-case hex, the first longest run of two or more zero pieces compressed: "2001:db8::1".
// No brackets.
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out);

}  // namespace sitelens::url
