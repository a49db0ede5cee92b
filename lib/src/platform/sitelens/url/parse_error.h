// Why a URL, or a host inside one, did not parse; each reason has one display text.
#pragma once

#include <cstdint>

namespace sitelens::url {

enum class ParseError : std::uint8_t {
    None,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    EmptyHost,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    IdnaError,
    Overflow,
    // A setter's value the URL Standard ignores; never returned by parse().
    Refused,
};

const char* parse_error_text(ParseError error);

}  // namespace sitelens::url
