// The URL Standard's URL record (components held apart) and the basic URL parser that runs its
// state machine over one. parse() fills a record and assembles a Url from it; the setters take a
// Url apart into a record, run the parser from a given state, and assemble it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/types/error.h"
#include "sitelens/url/parse_error.h"
#include "sitelens/url/url.h"

namespace sitelens::url {

enum class SchemeType : std::uint8_t { NotSpecial = 0, Http, Https, Ws, Wss, Ftp, File };

SchemeType scheme_type_of(std::string_view scheme);
// -1 when the scheme has no default port.
int default_port(SchemeType type);

enum class ParserState : std::uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

struct UrlRecord {
    std::string scheme;
    SchemeType scheme_type = SchemeType::NotSpecial;
    std::string username;  // percent-encoded, as every text field here
    std::string password;
    HostKind host_kind = HostKind::None;
    std::string host;       // serialised host
    std::int32_t port = -1; // -1: none
    bool opaque_path = false;
    // A hierarchical path is held serialised ("/a/b"): each segment is preceded by "/", so the
    // empty list is "" and the list of one empty segment is "/".
    std::string path;
    bool has_query = false;
    std::string query;
    bool has_fragment = false;
    std::string fragment;

    bool is_special() const { return scheme_type != SchemeType::NotSpecial; }
    bool has_credentials() const { return !username.empty() || !password.empty(); }
    // "cannot have a username/password/port"
    bool cannot_have_credentials_or_port() const {
        return host_kind == HostKind::None || host_kind == HostKind::Empty ||
               scheme_type == SchemeType::File;
    }

    // Empties every field, keeping the strings' capacity.
    void clear();
    void load(const Url& url);
    Result<Url> to_url() const;
};

// Runs the basic URL parser over `input` into `url`. Without `state_override` this is a parse
// of a whole URL (leading and trailing C0 controls and spaces are trimmed; `url` must be clear);
// with it, a setter's run that may leave `url` partly changed even when it returns an error,
// as the URL Standard specifies.
ParseError basic_parse(std::string_view input, const Url* base, UrlRecord& url,
                       std::optional<ParserState> state_override);

}  // namespace sitelens::url
