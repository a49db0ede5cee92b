// The basic URL parser: the URL Standard's state machine, run over UTF-8 bytes rather than code
// points (every encode set holds all non-ASCII bytes, so byte-wise encoding equals the standard's
// UTF-8 percent-encoding of each code point). States that only collect text take their whole run
// at once instead of a character per turn of the loop.
#include "sitelens/url/url_record.h"

#include "sitelens/url/host.h"
#include "sitelens/url/percent_encoding.h"
#include "sitelens/utils/utf8.h"

namespace sitelens::url {
namespace {

// Turns the text of a URL, or of one component of it, into the fields of a UrlRecord. basic_parse
// cleans the input, then loops over a switch in which the current state reads bytes at a shared
// index, writes to the record and picks the next state. The scheme type is settled before
// authority, host and path, because it decides which delimiters and encode sets apply. When the
// text is relative, the base Url supplies the leading components. The scratch strings are shared
// per thread, so one basic_parse must finish before another starts on that thread.
constexpr int END = -1;  // the standard's EOF code point

// Takes an int so that END can be tested like a byte; it falls outside both ranges, as does a
// non-ASCII byte passed as a negative char.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Accepts both spellings, "C:" and "C|"; the Path state rewrites the second to the first before
// storing it.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The letter pair must be a whole segment: "C|/x" and a bare "C|" match, while "C|x" does not and
// stays an ordinary name.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_encoded_dot(std::string_view s) {
    return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot(std::string_view s) { return s == "." || is_encoded_dot(s); }

// The length picks the possible spellings: ".." at 2, ".%2e" or "%2E." at 4, "%2e%2E" at 6. No
// other length can spell a double dot.
bool is_double_dot(std::string_view s) {
    switch (s.size()) {
        case 2: return s == "..";
        case 4:
            return (s[0] == '.' && is_encoded_dot(s.substr(1))) || (is_encoded_dot(s.substr(0, 3)) && s[3] == '.');
        case 6: return is_encoded_dot(s.substr(0, 3)) && is_encoded_dot(s.substr(3));
        default: return false;
    }
}

// The first segment of a serialised hierarchical path, or none when the path is empty.
std::optional<std::string_view> first_segment(std::string_view path) {
    if (path.empty()) return std::nullopt;
    // The search starts at 1 to skip the leading "/": "/C:/x" finds 3 and yields "C:". For "/" the
    // result is an empty segment, which differs from none.
    const std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes "". A file path
// that is just "/C:" is kept, so ".." cannot climb above the drive. The path must be hierarchical,
// since the cut relies on finding a "/".
void shorten_path(UrlRecord& url) {
    std::string& path = url.path;
    if (path.empty()) return;
    const std::size_t last = path.rfind('/');
    const bool only_a_drive_letter = last == 0 && is_normalized_windows_drive_letter(std::string_view(path).substr(1));
    if (url.scheme_type == SchemeType::File && only_a_drive_letter) return;
    path.resize(last);
}

bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

bool is_authority_end(char c, bool special) {
    return c == '/' || c == '?' || c == '#' || (special && c == '\\');
}

// The cast matters where char is signed: without it a non-ASCII byte would be negative, count as a
// space and be trimmed.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Trims (for a whole-URL parse), drops tabs and newlines and repairs ill-formed UTF-8. Returns a
// view of the input itself when nothing needs changing, else of `scratch`.
std::string_view clean_input(std::string_view input, bool trim, std::string& scratch) {
    if (trim) {
        while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
        while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    }
    // One pass decides whether a copy is needed at all, so an input that needs no repair costs no
    // allocation.
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (const char c : input) {
        has_tab_or_newline |= is_tab_or_newline(c);
        has_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
    }
    // Pure ASCII is always well-formed, so validation runs only when a high byte was seen.
    const bool ill_formed = has_non_ascii && !utf8::is_valid(input);
    if (!has_tab_or_newline && !ill_formed) return input;
    scratch.clear();
    for (const char c : input)
        if (!is_tab_or_newline(c)) scratch += c;
    if (ill_formed) scratch = utf8::decode_lossy(scratch);
    return scratch;
}

// This buffer, the cleaned input and the host output are separate strings because they are in use
// together: FileHost passes this one to the host parser as text while the result is written to
// scratch_host().
std::string& scratch_buffer() {
    thread_local std::string buffer;
    return buffer;
}

std::string& scratch_input() {
    thread_local std::string input;
    return input;
}

std::string& scratch_host() {
    thread_local std::string host;
    return host;
}

SchemeType base_scheme_type(const Url& base) { return scheme_type_of(base.scheme()); }

// The kind is copied beside the text because an absent host and an empty one both leave `host`
// empty.
void copy_host_from(const Url& base, UrlRecord& url) {
    url.host_kind = base.host_kind();
    if (const auto host = base.host_str()) url.host.assign(*host);
    else url.host.clear();
}

void copy_authority_from(const Url& base, UrlRecord& url) {
    url.username.assign(base.username());
    url.password.assign(base.password());
    copy_host_from(base, url);
    // Turns the optional port into the record's convention, in which -1 stands for none.
    url.port = base.port() ? *base.port() : -1;
}

void copy_query_from(const Url& base, UrlRecord& url) {
    const auto query = base.query();
    // The flag keeps a present but empty query ("?") apart from no query at all.
    url.has_query = query.has_value();
    url.query.assign(query.value_or(std::string_view()));
}

// Also discards a query already copied from the base, so "?x" replaces it instead of being
// appended to it.
void start_query(UrlRecord& url) {
    url.has_query = true;
    url.query.clear();
}

void start_fragment(UrlRecord& url) {
    url.has_fragment = true;
    url.fragment.clear();
}

// Parses `text` as a host into `url`, leaving `url` untouched on failure.
ParseError set_host_from(std::string_view text, UrlRecord& url) {
    std::string& host = scratch_host();
    HostKind kind = HostKind::None;
    // The scheme type must already be set on `url`, as it chooses how the host is parsed. The
    // result goes to a scratch string first, so a failed parse never reaches the record.
    const ParseError error = parse_host(text, !url.is_special(), host, kind);
    if (error != ParseError::None) return error;
    url.host.assign(host);
    url.host_kind = kind;
    return ParseError::None;
}

}  // namespace

// The comparison is case-sensitive, so "HTTP" gives NotSpecial; the Scheme state lowercases its
// buffer before calling. Switching on length leaves at most two comparisons.
SchemeType scheme_type_of(std::string_view scheme) {
    switch (scheme.size()) {
        case 2: return scheme == "ws" ? SchemeType::Ws : SchemeType::NotSpecial;
        case 3:
            if (scheme == "wss") return SchemeType::Wss;
            if (scheme == "ftp") return SchemeType::Ftp;
            return SchemeType::NotSpecial;
        case 4:
            if (scheme == "http") return SchemeType::Http;
            if (scheme == "file") return SchemeType::File;
            return SchemeType::NotSpecial;
        case 5: return scheme == "https" ? SchemeType::Https : SchemeType::NotSpecial;
        default: return SchemeType::NotSpecial;
    }
}

int default_port(SchemeType type) {
    switch (type) {
        case SchemeType::Http:
        case SchemeType::Ws: return 80;
        case SchemeType::Https:
        case SchemeType::Wss: return 443;
        case SchemeType::Ftp: return 21;
        // File lands here along with NotSpecial. A parsed port is never negative, so it cannot
        // equal this result and be dropped as a default.
        default: return -1;
    }
}

// A whole-URL parse depends on this reset: username, password, path, query and fragment are
// appended to, so leftovers would end up in the new URL. A field added to the record has to be
// reset here too.
void UrlRecord::clear() {
    scheme.clear();
    scheme_type = SchemeType::NotSpecial;
    username.clear();
    password.clear();
    host_kind = HostKind::None;
    host.clear();
    port = -1;
    opaque_path = false;
    path.clear();
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
}

// Each state handles the byte at `pointer`, and the loop then advances by one. A state that wants
// the next one to see the same byte steps back first with --pointer. Error returns leave whatever
// was already written in `url`.
ParseError basic_parse(std::string_view raw_input, const Url* base, UrlRecord& url,
                       std::optional<ParserState> state_override) {
    const bool has_override = state_override.has_value();
    // The view may refer to the thread's scratch input, so it stays valid only until the next
    // basic_parse on this thread.
    const std::string_view input = clean_input(raw_input, !has_override, scratch_input());
    // Signed, because `pointer` drops to -1 when a state steps back from, or restarts at, the
    // first byte.
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    ParserState state = state_override.value_or(ParserState::SchemeStart);
    std::string& buffer = scratch_buffer();
    buffer.clear();
    // NotSpecial also covers having no base, so comparisons with `base_type` are paired with a
    // check of `base` wherever it may be null.
    const SchemeType base_type = base ? base_scheme_type(*base) : SchemeType::NotSpecial;

    std::ptrdiff_t pointer = 0;
    // Looks one byte past the current one and is false at the end of input.
    const auto remaining_starts_with = [&](char ch) { return pointer + 1 < n && input[pointer + 1] == ch; };

    for (;;) {
        // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and pass for END.
        const int c = pointer < n ? static_cast<unsigned char>(input[pointer]) : END;
        switch (state) {
            case ParserState::SchemeStart:
                if (is_alpha(c)) {
                    buffer += to_lower(c);
                    state = ParserState::Scheme;
                } else if (!has_override) {
                    // Stepping back hands the same byte to NoScheme. Empty input gets there too,
                    // with END, and so resolves to the base without its fragment.
                    state = ParserState::NoScheme;
                    --pointer;
                } else {
                    return ParseError::Refused;
                }
                break;

            case ParserState::Scheme: {
                // Scanning resumes after the first letter, which SchemeStart has already put in
                // the buffer.
                std::ptrdiff_t end = pointer;
                while (end < n && is_scheme_char(input[end])) buffer += to_lower(input[end++]);
                pointer = end;
                const int d = pointer < n ? static_cast<unsigned char>(input[pointer]) : END;
                // The colon is required in a setter's run as well: "https" alone is refused,
                // "https:" is accepted.
                if (d == ':') {
                    const SchemeType type = scheme_type_of(buffer);
                    if (has_override) {
                        // A setter cannot cross between special and other schemes: http to ws is
                        // allowed, http to foo is refused. The two groups follow different host
                        // and path rules, so the stored parts would no longer fit.
                        if (url.is_special() != (type != SchemeType::NotSpecial)) return ParseError::Refused;
                        // A file URL has no place for credentials or a port, so a URL carrying
                        // either cannot become one.
                        if ((url.has_credentials() || url.port >= 0) && type == SchemeType::File)
                            return ParseError::Refused;
                        // The other special schemes need a host, which a file URL with an empty
                        // host cannot supply.
                        if (url.scheme_type == SchemeType::File && url.host_kind == HostKind::Empty)
                            return ParseError::Refused;
                    }
                    url.scheme.assign(buffer);
                    url.scheme_type = type;
                    if (has_override) {
                        // A port that was explicit under the old scheme may be the default of the
                        // new one: http with 443 switched to https drops it.
                        if (url.port >= 0 && url.port == default_port(type)) url.port = -1;
                        // A file URL never keeps "localhost" as its host; without this the new
                        // serialisation would re-parse to another URL.
                        if (type == SchemeType::File && url.host_kind == HostKind::Domain &&
                            url.host == "localhost") {
                            url.host.clear();
                            url.host_kind = HostKind::Empty;
                        }
                        return ParseError::None;
                    }
                    // Port, FileHost and Path collect into this same buffer and expect it to be
                    // empty.
                    buffer.clear();
                    if (type == SchemeType::File) {
                        state = ParserState::File;
                    } else if (type != SchemeType::NotSpecial && base && base_type == type) {
                        state = ParserState::SpecialRelativeOrAuthority;
                    } else if (type != SchemeType::NotSpecial) {
                        state = ParserState::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        state = ParserState::PathOrAuthority;
                        ++pointer;
                    } else {
                        // No slash follows the colon, as in "mailto:x", so the rest is one opaque
                        // string that is not split into segments.
                        url.opaque_path = true;
                        url.path.clear();
                        state = ParserState::OpaquePath;
                    }
                } else if (!has_override) {
                    // What looked like a scheme was the start of a relative reference, as in
                    // "foo/bar". The buffer is dropped and the index goes to -1, so the loop's
                    // step restarts at byte 0.
                    buffer.clear();
                    state = ParserState::NoScheme;
                    pointer = -1;
                } else {
                    return ParseError::Refused;
                }
                break;
            }

            case ParserState::NoScheme:
                if (!base) return ParseError::RelativeUrlWithoutBase;
                // An opaque path has no segments to resolve against, so only a fragment can be
                // applied: "#top" works against "mailto:x" and "y" fails.
                if (base->has_opaque_path() && c != '#') return ParseError::RelativeUrlWithCannotBeABaseBase;
                if (base->has_opaque_path()) {
                    url.scheme.assign(base->scheme());
                    url.scheme_type = base_type;
                    url.opaque_path = true;
                    url.path.assign(base->path());
                    copy_query_from(*base, url);
                    start_fragment(url);
                    state = ParserState::Fragment;
                } else {
                    // A file base goes to the File state, which has the drive letter rules that
                    // Relative lacks.
                    state = base_type != SchemeType::File ? ParserState::Relative : ParserState::File;
                    --pointer;
                }
                break;

            case ParserState::SpecialRelativeOrAuthority:
                // Two slashes mean a new authority even though the scheme matches the base.
                // Anything less is relative to the base.
                if (c == '/' && remaining_starts_with('/')) {
                    state = ParserState::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = ParserState::Relative;
                    --pointer;
                }
                break;

            case ParserState::PathOrAuthority:
                if (c == '/') {
                    state = ParserState::Authority;
                } else {
                    state = ParserState::Path;
                    --pointer;
                }
                break;

            case ParserState::Relative:
                // `base` is used unchecked: the transitions into this state come from NoScheme and
                // Scheme, which have both tested it.
                url.scheme.assign(base->scheme());
                url.scheme_type = base_type;
                if (c == '/' || (url.is_special() && c == '\\')) {
                    state = ParserState::RelativeSlash;
                } else {
                    // Everything up to the query is inherited first, then the current byte decides
                    // what to replace. "?x" keeps the path, "#f" keeps path and query, and END
                    // keeps all that was copied.
                    copy_authority_from(*base, url);
                    url.path.assign(base->path());
                    copy_query_from(*base, url);
                    if (c == '?') {
                        start_query(url);
                        state = ParserState::Query;
                    } else if (c == '#') {
                        start_fragment(url);
                        state = ParserState::Fragment;
                    } else if (c != END) {
                        // Any other byte starts a path, so the base's query and last segment go:
                        // "/a/b?q" with "c" is cut to "/a", and Path makes it "/a/c".
                        url.has_query = false;
                        url.query.clear();
                        shorten_path(url);
                        state = ParserState::Path;
                        --pointer;
                    }
                }
                break;

            case ParserState::RelativeSlash:
                if (url.is_special() && (c == '/' || c == '\\')) {
                    state = ParserState::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = ParserState::Authority;
                } else {
                    // One slash keeps the authority but not the path: nothing is copied from the
                    // base's path, so the new one begins at the root.
                    copy_authority_from(*base, url);
                    state = ParserState::Path;
                    --pointer;
                }
                break;

            case ParserState::SpecialAuthoritySlashes:
                state = ParserState::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts_with('/')) ++pointer;
                else --pointer;
                break;

            case ParserState::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = ParserState::Authority;
                    --pointer;
                }
                break;

            case ParserState::Authority: {
                // The authority runs to the first delimiter; everything before its last "@" is
                // credentials, in which every further "@" is kept encoded and the first ":"
                // separates the password.
                const bool special = url.is_special();
                std::ptrdiff_t end = pointer;
                while (end < n && !is_authority_end(input[end], special)) ++end;
                const std::string_view authority = input.substr(pointer, end - pointer);
                // Searching from the right finds the "@" that ends the credentials: "u:p@q@h"
                // splits into user "u", password "p@q" and host "h".
                const std::size_t at = authority.rfind('@');
                if (at != std::string_view::npos) {
                    const std::string_view credentials = authority.substr(0, at);
                    const std::size_t colon = credentials.find(':');
                    append_percent_encoded(url.username, credentials.substr(0, colon), EncodeSet::Userinfo);
                    if (colon != std::string_view::npos)
                        append_percent_encoded(url.password, credentials.substr(colon + 1), EncodeSet::Userinfo);
                    if (at + 1 == authority.size()) return ParseError::EmptyHost;
                    pointer += static_cast<std::ptrdiff_t>(at + 1);
                }
                state = ParserState::Host;
                // Leaves the index just before the first host byte, so Host scans only what
                // follows the "@".
                --pointer;
                break;
            }

            case ParserState::Host:
            case ParserState::Hostname: {
                // A file URL takes no port, so its host setter goes through FileHost, where ":" is
                // collected as host text.
                if (has_override && url.scheme_type == SchemeType::File) {
                    --pointer;
                    state = ParserState::FileHost;
                    break;
                }
                // The host runs to a ":" outside brackets or to a delimiter.
                const bool special = url.is_special();
                // Colons within brackets belong to an IPv6 address: "[::1]:80" gives host "[::1]"
                // and stops at the second-last colon group's end, before "80".
                bool inside_brackets = false;
                std::ptrdiff_t end = pointer;
                for (; end < n; ++end) {
                    const char b = input[end];
                    if ((b == ':' && !inside_brackets) || is_authority_end(b, special)) break;
                    if (b == '[') inside_brackets = true;
                    if (b == ']') inside_brackets = false;
                }
                const std::string_view host = input.substr(pointer, end - pointer);
                pointer = end;
                if (pointer < n && input[pointer] == ':') {
                    if (host.empty()) return ParseError::EmptyHost;
                    // The Hostname setter changes the host alone, so text with a port is refused
                    // before anything is written.
                    if (state_override == ParserState::Hostname) return ParseError::Refused;
                    // The host is stored before the port is read. A setter given "h:" has
                    // therefore changed the host by the time Port returns Refused.
                    if (const ParseError e = set_host_from(host, url); e != ParseError::None) return e;
                    state = ParserState::Port;
                    break;
                }
                --pointer;
                if (special && host.empty()) return ParseError::EmptyHost;
                // Credentials or a port need a host to attach to, so a setter may not empty it
                // while either is present.
                if (has_override && host.empty() && (url.has_credentials() || url.port >= 0))
                    return ParseError::Refused;
                if (const ParseError e = set_host_from(host, url); e != ParseError::None) return e;
                state = ParserState::PathStart;
                if (has_override) return ParseError::None;
                break;
            }

            case ParserState::Port:
                // Digits collect one per turn. A setter stops at the first other byte, so "80abc"
                // sets 80, while a whole-URL parse reports InvalidPort.
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == END || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\') ||
                           has_override) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (const char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checking after every digit stops the sum before it can overflow,
                            // however long the text is: 65536 fails at its fifth digit, while
                            // "00080" still gives 80.
                            if (port > 0xFFFF) return ParseError::InvalidPort;
                        }
                        const int value = static_cast<int>(port);
                        url.port = value == default_port(url.scheme_type) ? -1 : value;
                        buffer.clear();
                        if (has_override) return ParseError::None;
                    }
                    if (has_override) return ParseError::Refused;
                    state = ParserState::PathStart;
                    --pointer;
                } else {
                    return ParseError::InvalidPort;
                }
                break;

            case ParserState::File:
                url.scheme.assign("file");
                url.scheme_type = SchemeType::File;
                // Starts from an empty host, which a file base or a later FileHost may replace.
                url.host.clear();
                url.host_kind = HostKind::Empty;
                if (c == '/' || c == '\\') {
                    state = ParserState::FileSlash;
                } else if (base && base_type == SchemeType::File) {
                    copy_host_from(*base, url);
                    url.path.assign(base->path());
                    copy_query_from(*base, url);
                    if (c == '?') {
                        start_query(url);
                        state = ParserState::Query;
                    } else if (c == '#') {
                        start_fragment(url);
                        state = ParserState::Fragment;
                    } else if (c != END) {
                        url.has_query = false;
                        url.query.clear();
                        // A drive letter replaces the base's path outright: "C|/x" against
                        // "/D:/a/b" starts from nothing, while "x" starts from "/D:/a".
                        if (!starts_with_windows_drive_letter(input.substr(pointer))) shorten_path(url);
                        else url.path.clear();
                        state = ParserState::Path;
                        --pointer;
                    }
                } else {
                    state = ParserState::Path;
                    --pointer;
                }
                break;

            case ParserState::FileSlash:
                if (c == '/' || c == '\\') {
                    state = ParserState::FileHost;
                } else {
                    if (base && base_type == SchemeType::File) {
                        copy_host_from(*base, url);
                        const auto drive = first_segment(base->path());
                        if (!starts_with_windows_drive_letter(input.substr(pointer)) && drive &&
                            is_normalized_windows_drive_letter(*drive)) {
                            url.path += '/';
                            url.path += *drive;
                        }
                    }
                    state = ParserState::Path;
                    --pointer;
                }
                break;

            case ParserState::FileHost:
                if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                    // Gives the delimiter back, because the path states need to see it.
                    --pointer;
                    if (!has_override && is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer and becomes the first segment.
                        state = ParserState::Path;
                    } else if (buffer.empty()) {
                        url.host.clear();
                        url.host_kind = HostKind::Empty;
                        if (has_override) return ParseError::None;
                        state = ParserState::PathStart;
                    } else {
                        if (const ParseError e = set_host_from(buffer, url); e != ParseError::None) return e;
                        if (url.host_kind == HostKind::Domain && url.host == "localhost") {
                            url.host.clear();
                            url.host_kind = HostKind::Empty;
                        }
                        if (has_override) return ParseError::None;
                        // Path appends to this buffer, so a host left in it would become part of
                        // the first segment.
                        buffer.clear();
                        state = ParserState::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case ParserState::PathStart:
                if (url.is_special()) {
                    state = ParserState::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (!has_override && c == '?') {
                    start_query(url);
                    state = ParserState::Query;
                } else if (!has_override && c == '#') {
                    start_fragment(url);
                    state = ParserState::Fragment;
                } else if (c != END) {
                    state = ParserState::Path;
                    // A leading slash is consumed because Path writes one before each segment; any
                    // other byte is handed back as segment text.
                    if (c != '/') --pointer;
                } else if (has_override && url.host_kind == HostKind::None) {
                    url.path += '/';
                }
                break;

            case ParserState::Path: {
                const bool special = url.is_special();
                // Take the rest of the segment in one go.
                std::ptrdiff_t end = pointer;
                while (end < n) {
                    const char b = input[end];
                    // In a setter's run "?" and "#" are part of the segment, so the branches below
                    // that start a query or fragment are reached only in a whole-URL parse.
                    if (b == '/' || (special && b == '\\') || (!has_override && (b == '?' || b == '#'))) break;
                    ++end;
                }
                // Appends instead of assigning, since the buffer may already hold the drive letter
                // left by FileHost; the run taken here is then empty.
                append_percent_encoded(buffer, input.substr(pointer, end - pointer), EncodeSet::Path);
                pointer = end;
                const int d = pointer < n ? static_cast<unsigned char>(input[pointer]) : END;
                const bool slash = d == '/' || (special && d == '\\');
                if (is_double_dot(buffer)) {
                    shorten_path(url);
                    // A dot segment at the end leaves a trailing slash: "/a/b/.." is shortened to
                    // "/a" and becomes "/a/". When a slash follows, the next turn adds it with its
                    // own segment.
                    if (!slash) url.path += '/';
                } else if (is_single_dot(buffer)) {
                    if (!slash) url.path += '/';
                } else {
                    // Only the first segment of a file path counts as a drive, so "C|" becomes
                    // "C:" there and is left alone deeper down.
                    if (url.scheme_type == SchemeType::File && url.path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    // Empty segments are kept: after "/a/" the loop comes back once more at END
                    // and adds the final "/".
                    url.path += '/';
                    url.path += buffer;
                }
                buffer.clear();
                if (d == '?') {
                    start_query(url);
                    state = ParserState::Query;
                } else if (d == '#') {
                    start_fragment(url);
                    state = ParserState::Fragment;
                }
                break;
            }

            case ParserState::OpaquePath: {
                std::ptrdiff_t end = pointer;
                while (end < n && input[end] != '?' && input[end] != '#' && input[end] != ' ') ++end;
                append_percent_encoded(url.path, input.substr(pointer, end - pointer), EncodeSet::C0Control);
                pointer = end;
                // Leaves the switch only; the check after it ends the loop.
                if (pointer >= n) break;
                const char d = input[pointer];
                if (d == '?') {
                    start_query(url);
                    state = ParserState::Query;
                } else if (d == '#') {
                    start_fragment(url);
                    state = ParserState::Fragment;
                } else {
                    // A space right before the query or fragment is encoded, so that it is not
                    // lost when those are removed.
                    url.path += (remaining_starts_with('?') || remaining_starts_with('#')) ? "%20" : " ";
                }
                break;
            }

            case ParserState::Query: {
                std::ptrdiff_t end = n;
                // In a setter's run "#" does not end the query; it is passed to the encoder with
                // the rest.
                if (!has_override) {
                    const std::size_t hash = input.find('#', static_cast<std::size_t>(pointer < n ? pointer : n));
                    if (hash != std::string_view::npos) end = static_cast<std::ptrdiff_t>(hash);
                }
                if (pointer < end) {
                    // The set depends on the scheme type, so the same query text may be stored
                    // differently for special and other schemes.
                    append_percent_encoded(url.query, input.substr(pointer, end - pointer),
                                           url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    pointer = end;
                }
                if (pointer < n && input[pointer] == '#') {
                    start_fragment(url);
                    state = ParserState::Fragment;
                }
                break;
            }

            case ParserState::Fragment:
                if (pointer < n) {
                    append_percent_encoded(url.fragment, input.substr(pointer), EncodeSet::Fragment);
                    // Everything left belongs to the fragment, further "#" included, and moving to
                    // the end stops the loop.
                    pointer = n;
                }
                break;
        }
        // Tested after the state has run, so END is processed too. A state that steps back at END
        // puts the index at n - 1, which passes this test, and the next state sees END in turn.
        if (pointer >= n) break;
        ++pointer;
    }
    return ParseError::None;
}

// Answers without building a record, following the same cleaning as a whole-URL parse: leading
// controls and spaces are skipped and tabs and newlines ignored anywhere, so " ht\ntp:" counts.
// True does not mean the URL parses: "http:" has a scheme but no host.
bool has_scheme(std::string_view input) {
    bool first = true;
    for (const char c : input) {
        if (first && is_c0_or_space(c)) continue;
        if (is_tab_or_newline(c)) continue;
        if (first) {
            if (!is_alpha(static_cast<unsigned char>(c))) return false;
            first = false;
        } else if (!is_scheme_char(c)) {
            // The first byte that cannot belong to a scheme decides: "a:b" is true, "a/b:c" is
            // false. Text that runs out before a colon is false as well.
            return c == ':';
        }
    }
    return false;
}

}  // namespace sitelens::url
