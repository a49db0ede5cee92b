// URLs as the WHATWG URL Standard parses, resolves and serialises them. A Url keeps its
// serialisation and the offsets of its components in it, so every accessor is a view into one
// string and copying a Url copies one string. IDNA, percent-encoding and form-urlencoded helpers
// live in their own headers, included here for convenience.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/types/error.h"
#include "sitelens/url/form_urlencoded.h"
#include "sitelens/url/idna.h"
#include "sitelens/url/percent_encoding.h"

namespace sitelens::url {

// What the host of a URL is. `Empty` is the empty host of "file:///x" and "sc:///x";
// `Opaque` is the percent-encoded host of a non-special URL ("sc://host/").
enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct UrlRecord;

class Url;

// Parses `input` as an absolute URL or, when `base` is given, as a reference resolved against it.
// Input bytes that are not well-formed UTF-8 are read as U+FFFD. Error texts:
// "relative URL without a base", "relative URL with a cannot-be-a-base base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name",
// "URLs more than 4 GB are not supported".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Whether `input` begins with a scheme as parsing reads it (after leading C0 controls and spaces,
// tabs and newlines left out). Without a scheme, parsing without a base fails ("relative URL
// without a base"): a caller about to parse many relative references can skip that parse.
bool has_scheme(std::string_view input);

class Url {
public:
    // The serialisation ("href"). Always valid UTF-8 and always re-parses to the same URL.
    const std::string& href() const { return serialization_; }

    // Lower-cased scheme without the ":".
    std::string_view scheme() const;
    // http, https, ws, wss, ftp or file.
    bool is_special() const { return scheme_type_ != 0; }

    // Percent-encoded as in the serialisation; empty when absent.
    std::string_view username() const;
    std::string_view password() const;
    bool has_credentials() const { return !username().empty() || !password().empty(); }

    // The serialised host (IPv6 in brackets); none when the URL has no host or the empty host,
    // so "file:///x" and "mailto:a@b" both give none.
    std::optional<std::string_view> host_str() const;
    HostKind host_kind() const { return host_kind_; }
    // The host when it is a name: a domain, or the opaque host of a non-special URL. None for IP
    // addresses, the empty host and no host.
    std::optional<std::string_view> domain() const;
    // The address of an IPv4 host (first octet in the high byte), or of an IPv6 host (eight
    // 16-bit pieces in network order).
    std::optional<std::uint32_t> ipv4() const;
    std::optional<std::array<std::uint16_t, 8>> ipv6() const;

    // The explicit port; never the scheme's default port, which parsing drops.
    std::optional<std::uint16_t> port() const;
    // The explicit port, else the scheme's default (80, 443, 21 for http(s)/ws(s)/ftp).
    std::optional<std::uint16_t> port_or_known_default() const;

    // The serialised path: "/a/b" for hierarchical paths, the opaque text for "mailto:a@b".
    std::string_view path() const;
    // The segments of a hierarchical path ("/a/b/" gives "a", "b", ""); none for an opaque path.
    std::optional<std::vector<std::string_view>> path_segments() const;
    bool has_opaque_path() const { return opaque_path_; }
    bool cannot_be_a_base() const { return opaque_path_; }

    // Without the leading "?" / "#"; none when absent, empty when present but empty.
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    // ASCII serialisation of the origin: "https://host[:port]", or "null" for opaque origins
    // (file:, data:, non-special schemes). A blob: URL has the origin of its http(s) inner URL.
    std::string origin() const;

    // Resolves `input` against this URL.
    Result<Url> join(std::string_view input) const;

    // Setters follow the URL Standard's setter rules: a refused value leaves the URL unchanged
    // and returns false. Values are percent-encoded as the parser would.
    bool set_scheme(std::string_view scheme);
    bool set_username(std::string_view username);
    bool set_password(std::string_view password);
    // Host with an optional ":port" ("example.com:8080"). As the standard has it, a refused port
    // after an accepted host still changes the host (and the call returns false).
    bool set_host(std::string_view host);
    // Host only; a value holding ":" is refused.
    bool set_hostname(std::string_view hostname);
    // Refused when the URL cannot have a port (no host, empty host, file:). The scheme's
    // default port is stored as no port.
    bool set_port(std::optional<std::uint16_t> port);
    // The URL Standard's port setter: leading digits are taken, "" removes the port.
    bool set_port_text(std::string_view port);
    // Refused for opaque paths.
    bool set_path(std::string_view path);
    // None removes the query (or fragment); a value is taken without a leading "?" ("#").
    void set_query(std::optional<std::string_view> query);
    void set_fragment(std::optional<std::string_view> fragment);

    friend bool operator==(const Url& a, const Url& b) { return a.serialization_ == b.serialization_; }
    friend bool operator!=(const Url& a, const Url& b) { return !(a == b); }

private:
    friend Result<Url> parse(std::string_view input, const Url* base);
    friend struct UrlRecord;

    Url() = default;

    // Offsets into serialization_. A missing query or fragment has the position npos.
    static constexpr std::uint32_t npos = 0xFFFFFFFFu;

    std::string serialization_;
    std::uint32_t scheme_end_ = 0;      // the ":" after the scheme
    std::uint32_t username_end_ = 0;    // username is [scheme_end_ + 3, username_end_)
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t path_start_ = 0;
    std::uint32_t query_start_ = npos;     // the "?"
    std::uint32_t fragment_start_ = npos;  // the "#"
    std::uint16_t port_ = 0;
    bool has_port_ = false;
    bool opaque_path_ = false;
    HostKind host_kind_ = HostKind::None;
    std::uint8_t scheme_type_ = 0;  // 0 not special; see url_record.h
};

}  // namespace sitelens::url

template <>
struct std::hash<sitelens::url::Url> {
    std::size_t operator()(const sitelens::url::Url& url) const noexcept {
        return std::hash<std::string>{}(url.href());
    }
};
