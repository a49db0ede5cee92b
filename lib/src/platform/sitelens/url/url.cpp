// Url: the serialisation with component offsets, its accessors, and the setters (which run the
// parser from a setter's state over the URL taken apart, then assemble it again).
#include "sitelens/url/url.h"

#include "sitelens/url/host.h"
#include "sitelens/url/url_record.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::url {

// Turns URL text into a Url, reads its components and edits them. parse runs basic_parse into a
// UrlRecord, which holds the components apart, and to_url joins them into one string while noting
// where each begins or ends. The accessors cut views out of that string by those offsets, so they
// and to_url must agree on the layout. A setter loads the URL into a record, works on one
// component there, and hands the record to store, which replaces the whole Url or leaves it alone.
const char* parse_error_text(ParseError error) {
    switch (error) {
        case ParseError::None: return "";
        case ParseError::RelativeUrlWithoutBase: return "relative URL without a base";
        case ParseError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
        case ParseError::EmptyHost: return "empty host";
        case ParseError::InvalidPort: return "invalid port number";
        case ParseError::InvalidIpv4Address: return "invalid IPv4 address";
        case ParseError::InvalidIpv6Address: return "invalid IPv6 address";
        case ParseError::InvalidDomainCharacter: return "invalid domain character";
        case ParseError::IdnaError: return "invalid international domain name";
        case ParseError::Overflow: return "URLs more than 4 GB are not supported";
        case ParseError::Refused: return "value refused";
    }
    // Reached only for a value that is none of the enumerators; the switch has no default.
    return "";
}

Result<Url> parse(std::string_view input, const Url* base) {
    // One record per thread keeps its strings' capacity from parse to parse.
    thread_local UrlRecord record;
    // The record still holds the previous parse on this thread, including one that failed halfway,
    // so it has to be emptied first.
    record.clear();
    const ParseError error = basic_parse(input, base, record, std::nullopt);
    if (error != ParseError::None) return fail(parse_error_text(error));
    // to_url copies the components into the Url's own string, so the next parse can reuse the
    // record without touching this result.
    return record.to_url();
}

// Overwrites the components with copies from `url`. Because they are copies, a setter can later
// assign over the very Url it loaded from.
void UrlRecord::load(const Url& url) {
    scheme.assign(url.scheme());
    scheme_type = static_cast<SchemeType>(url.scheme_type_);
    username.assign(url.username());
    password.assign(url.password());
    host_kind = url.host_kind_;
    // Cut by offsets rather than taken from host_str(), which gives none for the empty host; here
    // that host loads as an empty string and host_kind keeps the difference.
    host.assign(std::string_view(url.serialization_).substr(url.host_start_, url.host_end_ - url.host_start_));
    // In the record -1 stands for no port, which leaves 0 usable as a real port.
    port = url.has_port_ ? url.port_ : -1;
    opaque_path = url.opaque_path_;
    path.assign(url.path());
    const auto q = url.query();
    has_query = q.has_value();
    query.assign(q.value_or(std::string_view()));
    const auto f = url.fragment();
    has_fragment = f.has_value();
    fragment.assign(f.value_or(std::string_view()));
}

Result<Url> UrlRecord::to_url() const {
    const bool has_host = host_kind != HostKind::None;
    // A path starting with an empty segment would read back as a host; "/." keeps it a path.
    const bool needs_path_guard = !has_host && !opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/';
    const bool has_password = !password.empty();
    // Without a host there is no "//" part to carry credentials, so they are left out of the
    // string.
    const bool has_userinfo = has_host && (!username.empty() || has_password);
    char port_text[8];
    std::size_t port_len = 0;
    if (port >= 0) {
        std::uint32_t p = static_cast<std::uint32_t>(port);
        char digits[6];
        std::size_t k = 0;
        // Digits come out lowest first and are reversed below. The do-while writes one digit even
        // for port 0, giving ":0".
        do {
            digits[k++] = static_cast<char>('0' + p % 10);
            p /= 10;
        } while (p != 0);
        port_text[port_len++] = ':';
        while (k > 0) port_text[port_len++] = digits[--k];
    }

    std::size_t total = scheme.size() + 1 + path.size();
    if (has_host) total += 2 + host.size() + port_len;
    if (has_userinfo) total += username.size() + (has_password ? 1 + password.size() : 0) + 1;
    if (needs_path_guard) total += 2;
    if (has_query) total += 1 + query.size();
    if (has_fragment) total += 1 + fragment.size();
    // Offsets are 32-bit and npos marks a missing query or fragment, so the length must stay below
    // npos. Checking before anything is appended keeps the casts below from truncating.
    if (total >= Url::npos) return fail(parse_error_text(ParseError::Overflow));

    Url url;
    std::string& s = url.serialization_;
    s.reserve(total);
    s += scheme;
    url.scheme_end_ = static_cast<std::uint32_t>(s.size());
    s += ':';
    if (has_host) {
        s += "//";
        if (has_userinfo) {
            s += username;
            url.username_end_ = static_cast<std::uint32_t>(s.size());
            if (has_password) {
                s += ':';
                s += password;
            }
            s += '@';
        } else {
            // With no credentials username_end_ equals host_start_, which is how password() knows
            // that there is no userinfo.
            url.username_end_ = static_cast<std::uint32_t>(s.size());
        }
        url.host_start_ = static_cast<std::uint32_t>(s.size());
        s += host;
        url.host_end_ = static_cast<std::uint32_t>(s.size());
        s.append(port_text, port_len);
    } else {
        // With no host these three offsets coincide just after the scheme's ":".
        url.username_end_ = url.host_start_ = url.host_end_ = static_cast<std::uint32_t>(s.size());
        if (needs_path_guard) s += "/.";
    }
    // Taken after the guard, so path() does not show it: scheme "sc" with path "//x" is written
    // "sc:/.//x", path_start_ is 5 and path() is still "//x".
    url.path_start_ = static_cast<std::uint32_t>(s.size());
    s += path;
    if (has_query) {
        url.query_start_ = static_cast<std::uint32_t>(s.size());
        s += '?';
        s += query;
    }
    if (has_fragment) {
        url.fragment_start_ = static_cast<std::uint32_t>(s.size());
        s += '#';
        s += fragment;
    }
    url.has_port_ = port >= 0;
    url.port_ = port >= 0 ? static_cast<std::uint16_t>(port) : 0;
    url.opaque_path_ = opaque_path;
    url.host_kind_ = host_kind;
    url.scheme_type_ = static_cast<std::uint8_t>(scheme_type);
    return url;
}

// Like the other accessors that return views, this one points into serialization_; the view must
// not be used after a setter has changed the Url or after the Url is gone.
std::string_view Url::scheme() const { return std::string_view(serialization_).substr(0, scheme_end_); }

std::string_view Url::username() const {
    if (host_kind_ == HostKind::None || username_end_ <= scheme_end_ + 3) return {};
    return std::string_view(serialization_).substr(scheme_end_ + 3, username_end_ - scheme_end_ - 3);
}

std::string_view Url::password() const {
    if (host_kind_ == HostKind::None || username_end_ >= host_start_) return {};
    // A username without a password ends directly at the "@", so the character found here tells
    // the two cases apart.
    if (serialization_[username_end_] != ':') return {};
    // Between the ":" and the "@".
    return std::string_view(serialization_).substr(username_end_ + 1, host_start_ - username_end_ - 2);
}

std::optional<std::string_view> Url::host_str() const {
    if (host_kind_ == HostKind::None || host_kind_ == HostKind::Empty) return std::nullopt;
    return std::string_view(serialization_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::string_view> Url::domain() const {
    if (host_kind_ != HostKind::Domain && host_kind_ != HostKind::Opaque) return std::nullopt;
    return host_str();
}

// The address is not stored; each call parses it again from the serialised host.
std::optional<std::uint32_t> Url::ipv4() const {
    if (host_kind_ != HostKind::Ipv4) return std::nullopt;
    return parse_ipv4(*host_str());
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6() const {
    if (host_kind_ != HostKind::Ipv6) return std::nullopt;
    const std::string_view bracketed = *host_str();
    // The host is stored with its brackets while parse_ipv6 expects none, so the first and last
    // characters are cut.
    return parse_ipv6(bracketed.substr(1, bracketed.size() - 2));
}

std::optional<std::uint16_t> Url::port() const {
    if (!has_port_) return std::nullopt;
    return port_;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
    if (has_port_) return port_;
    // default_port gives a negative number for a scheme that has no default.
    const int known = default_port(static_cast<SchemeType>(scheme_type_));
    if (known < 0) return std::nullopt;
    return static_cast<std::uint16_t>(known);
}

std::string_view Url::path() const {
    const std::uint32_t end = query_start_ != npos ? query_start_
                              : fragment_start_ != npos ? fragment_start_
                                                        : static_cast<std::uint32_t>(serialization_.size());
    return std::string_view(serialization_).substr(path_start_, end - path_start_);
}

std::optional<std::vector<std::string_view>> Url::path_segments() const {
    if (opaque_path_) return std::nullopt;
    std::vector<std::string_view> segments;
    std::string_view rest = path();
    // An empty path has no segments, while "/" has one empty segment.
    if (rest.empty()) return segments;
    rest.remove_prefix(1);
    for (;;) {
        // When no slash is left, find gives npos and substr takes all that remains, so the last
        // segment is pushed before the loop ends.
        const std::size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

std::optional<std::string_view> Url::query() const {
    if (query_start_ == npos) return std::nullopt;
    const std::uint32_t end =
        fragment_start_ != npos ? fragment_start_ : static_cast<std::uint32_t>(serialization_.size());
    // Skips the "?" itself: with "?" at 10 and "#" at 12 this is 1 character from 11. A lone "?"
    // gives an empty view, not none.
    return std::string_view(serialization_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (fragment_start_ == npos) return std::nullopt;
    return std::string_view(serialization_).substr(fragment_start_ + 1);
}

std::string Url::origin() const {
    switch (static_cast<SchemeType>(scheme_type_)) {
        case SchemeType::Http:
        case SchemeType::Https:
        case SchemeType::Ws:
        case SchemeType::Wss:
        case SchemeType::Ftp: {
            std::string out;
            // The origin's parts all lie before the path in the serialisation, so path_start_ is
            // enough room.
            out.reserve(path_start_);
            out.append(scheme());
            out += "://";
            // Relies on URLs of these schemes having a non-empty host; host_str() would otherwise
            // be none.
            out.append(*host_str());
            if (has_port_) {
                out += ':';
                out += std::to_string(port_);
            }
            return out;
        }
        case SchemeType::File: return "null";
        case SchemeType::NotSpecial: break;
    }
    if (scheme() == "blob") {
        const auto inner = parse(path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    }
    return "null";
}

Result<Url> Url::join(std::string_view input) const { return parse(input, this); }

namespace {

// Setter values may hold any bytes; the URL must stay UTF-8.
std::string_view repaired(std::string_view value, std::string& storage) {
    // Well-formed input is returned uncopied; otherwise the view points into `storage`, which the
    // caller must keep alive as long as the view.
    if (utf8::is_valid(value)) return value;
    storage = utf8::decode_lossy(value);
    return storage;
}

// Assembles `record` into `url`; false (and `url` unchanged) only when it would be too long.
bool store(const UrlRecord& record, Url& url) {
    auto assembled = record.to_url();
    if (!assembled) return false;
    // The last step of a setter, after its value has been read. That order lets the value be a
    // view into this same URL, as in url.set_path(url.path()).
    url = std::move(*assembled);
    return true;
}

}  // namespace

bool Url::set_scheme(std::string_view scheme) {
    std::string storage;
    std::string value(repaired(scheme, storage));
    // The scheme states read up to a ":", so the value gets one to end it.
    value += ':';
    UrlRecord record;
    record.load(*this);
    const ParseError error = basic_parse(value, nullptr, record, ParserState::SchemeStart);
    // Returns before store, so whatever the parser did to the record is dropped with it.
    if (error != ParseError::None) return false;
    return store(record, *this);
}

bool Url::set_username(std::string_view username) {
    UrlRecord record;
    record.load(*this);
    if (record.cannot_have_credentials_or_port()) return false;
    std::string storage;
    // The Userinfo set escapes ":", "@" and "/", so the value cannot end the userinfo early: "a:b"
    // becomes "a%3Ab". It leaves "%" alone, so existing escapes are not encoded twice.
    record.username = percent_encode(repaired(username, storage), EncodeSet::Userinfo);
    return store(record, *this);
}

bool Url::set_password(std::string_view password) {
    UrlRecord record;
    record.load(*this);
    if (record.cannot_have_credentials_or_port()) return false;
    std::string storage;
    record.password = percent_encode(repaired(password, storage), EncodeSet::Userinfo);
    return store(record, *this);
}

bool Url::set_host(std::string_view host) {
    if (opaque_path_) return false;
    UrlRecord record;
    record.load(*this);
    std::string storage;
    const ParseError error = basic_parse(repaired(host, storage), nullptr, record, ParserState::Host);
    // A refused port after an accepted host still changes the host, as the standard says.
    return store(record, *this) && error == ParseError::None;
}

bool Url::set_hostname(std::string_view hostname) {
    if (opaque_path_) return false;
    UrlRecord record;
    record.load(*this);
    std::string storage;
    const ParseError error = basic_parse(repaired(hostname, storage), nullptr, record, ParserState::Hostname);
    // store is on the left so that it runs whatever `error` says; swapping the operands would lose
    // what the parser had accepted before it stopped.
    return store(record, *this) && error == ParseError::None;
}

bool Url::set_port(std::optional<std::uint16_t> port) {
    UrlRecord record;
    record.load(*this);
    if (record.cannot_have_credentials_or_port()) return false;
    // Setting 443 on an https URL stores -1, so the serialisation matches that of a URL parsed
    // without a port.
    const bool is_default = port && static_cast<int>(*port) == default_port(record.scheme_type);
    record.port = port && !is_default ? static_cast<int>(*port) : -1;
    return store(record, *this);
}

bool Url::set_port_text(std::string_view port) {
    UrlRecord record;
    record.load(*this);
    if (record.cannot_have_credentials_or_port()) return false;
    if (port.empty()) {
        record.port = -1;
        return store(record, *this);
    }
    std::string storage;
    const ParseError error = basic_parse(repaired(port, storage), nullptr, record, ParserState::Port);
    return store(record, *this) && error == ParseError::None;
}

bool Url::set_path(std::string_view path) {
    if (opaque_path_) return false;
    UrlRecord record;
    record.load(*this);
    // The old path is dropped first so that the new one does not build on its segments.
    record.path.clear();
    std::string storage;
    const ParseError error = basic_parse(repaired(path, storage), nullptr, record, ParserState::PathStart);
    return store(record, *this) && error == ParseError::None;
}

void Url::set_query(std::optional<std::string_view> query) {
    UrlRecord record;
    record.load(*this);
    // Presence is kept apart from the text: with none, to_url writes no "?" at all.
    record.has_query = query.has_value();
    record.query.clear();
    if (query) {
        std::string storage;
        basic_parse(repaired(*query, storage), nullptr, record, ParserState::Query);
    }
    // The result is not reported: if the new URL would be too long, the old one stays.
    store(record, *this);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
    UrlRecord record;
    record.load(*this);
    // Same scheme as set_query: the flag decides whether a "#" is written, and the old text is
    // cleared before the new value is parsed.
    record.has_fragment = fragment.has_value();
    record.fragment.clear();
    if (fragment) {
        std::string storage;
        basic_parse(repaired(*fragment, storage), nullptr, record, ParserState::Fragment);
    }
    store(record, *this);
}

}  // namespace sitelens::url
