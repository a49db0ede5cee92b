/*
 * Tests host parsing from the inside out: IPv4 numbers, IPv6 addresses and their text form, then
 * parse_host, which sorts a whole host into a kind or an error. The address parsers return an
 * empty optional on refusal, while parse_host returns an error code and fills its two output
 * arguments.
 */
#include "sitelens/url/host.h"

#include <gtest/gtest.h>

namespace sitelens::url {
namespace {

TEST(UrlHost, Ipv4ParserAcceptsEveryNumericForm) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> address;
    };
    // The last part fills all the bytes that remain, so 127.1 and 127.0.1 both end in 0.0.1 once
    // expanded. A leading 0 means octal and 0x means hex: 0177 is 127, and 09 is refused because 9
    // is no octal digit. The largest value is 4294967295; one more no longer fits 32 bits.
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001},
        {"2130706433", 0x7F000001},
        {"0x7f.1", 0x7F000001},
        {"0177.0.0.1", 0x7F000001},
        {"0x7F.0.0.0x1", 0x7F000001},
        {"127.1", 0x7F000001},
        {"127.0.1", 0x7F000001},
        {"1.2.3.4.", 0x01020304},
        {"0x", 0},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2", std::nullopt},
        {"09", std::nullopt},
        {"0xg", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ipv4(c.text), c.address) << c.text;
}

TEST(UrlHost, Ipv6RoundTripsThroughItsCanonicalText) {
    struct Case {
        std::string text;
        std::string canonical;  // empty: refused
    };
    // The longest run of zero groups is shortened, so 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3, and a
    // single zero group is written out. A dotted tail is rewritten in hex: 192.168 is c0a8 and 0.1
    // is 1.
    const Case cases[] = {
        {"::1", "::1"},
        {"::", "::"},
        {"1::", "1::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"2001:DB8:0:0:8:800:200C:417A", "2001:db8::8:800:200c:417a"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"1:0:2:0:3:0:4:5", "1:0:2:0:3:0:4:5"},
        {"::ffff:192.168.0.1", "::ffff:c0a8:1"},
        {"64:ff9b::10.0.0.1", "64:ff9b::a00:1"},
        {"1:2:3:4:5:6:7:8:9", ""},
        {"1:::2", ""},
        {"::1.2.3", ""},
        {"::01.2.3.4", ""},
        {"12345::", ""},
        {"1:2", ""},
        {":1", ""},
    };
    for (const auto& c : cases) {
        const auto address = parse_ipv6(c.text);
        if (c.canonical.empty()) {
            EXPECT_FALSE(address.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(address.has_value()) << c.text;
        std::string text;
        serialize_ipv6(*address, text);
        EXPECT_EQ(text, c.canonical) << c.text;
    }
}

TEST(UrlHost, DomainsAreLowerCasedAndChecked) {
    struct Case {
        std::string input;
        bool is_opaque;
        ParseError error;
        HostKind kind;
        std::string host;
    };
    // A numeric last label makes the whole host an IPv4 candidate, so example.0x10 fails as an
    // address instead of passing as a domain. Opaque hosts keep their case and escapes, and only
    // non-ASCII bytes are encoded.
    const Case cases[] = {
        {"WWW.Example.COM", false, ParseError::None, HostKind::Domain, "www.example.com"},
        {"%77ww.example.com", false, ParseError::None, HostKind::Domain, "www.example.com"},
        {"xn--nxasmq6b.com", false, ParseError::None, HostKind::Domain, "xn--nxasmq6b.com"},
        {"1.2.3.4", false, ParseError::None, HostKind::Ipv4, "1.2.3.4"},
        {"example.0x10", false, ParseError::InvalidIpv4Address, HostKind::None, ""},
        {"example.09", false, ParseError::InvalidIpv4Address, HostKind::None, ""},
        {"example.com.", false, ParseError::None, HostKind::Domain, "example.com."},
        {"a b", false, ParseError::InvalidDomainCharacter, HostKind::None, ""},
        {"[::1]", false, ParseError::None, HostKind::Ipv6, "[::1]"},
        {"[::1", false, ParseError::InvalidIpv6Address, HostKind::None, ""},
        {"Ex%41mple", true, ParseError::None, HostKind::Opaque, "Ex%41mple"},
        {"caf\xC3\xA9", true, ParseError::None, HostKind::Opaque, "caf%C3%A9"},
        {"", true, ParseError::None, HostKind::Empty, ""},
        {"a|b", true, ParseError::InvalidDomainCharacter, HostKind::None, ""},
    };
    for (const auto& c : cases) {
        std::string host;
        HostKind kind = HostKind::None;
        EXPECT_EQ(parse_host(c.input, c.is_opaque, host, kind), c.error) << c.input;
        // For a refused host the outputs are not compared, so the kind and host in those rows are
        // only fillers.
        if (c.error != ParseError::None) continue;
        EXPECT_EQ(kind, c.kind) << c.input;
        EXPECT_EQ(host, c.host) << c.input;
    }
}

}  // namespace
}  // namespace sitelens::url
