// URL checks of the crawl command, with a small RFC 3986 recogniser for the authority and the
// rest of an http(s) URL.
#include "utilities/command_parser.h"

#include <arpa/inet.h>

#include <string>

#include "utilities/text.h"

namespace quillmark::app::CommandParser {
namespace {

// Decides whether a text is an acceptable http(s) URL and, if not, which message explains it.
// isValidUrl cuts off the scheme, then the authority, fragment and query, and checks each part
// against the characters it may hold, mostly through allowedRun. validateUrl tries that strict
// check first and uses the looser looksLikeUrl only to choose among the error texts.
bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a "%" HEX HEX escape.
bool allowedRun(std::string_view text, std::string_view extra) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: "%41" passes, "%4" at the end does not.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool isValidIpLiteral(std::string_view inside) {
    if (!inside.empty() && (inside[0] == 'v' || inside[0] == 'V')) {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        const size_t dot = inside.find('.');
        // Needs a hex digit between the "v" and the dot and something after the dot, so "v1.a"
        // passes while "v.a" and "v1." fail.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size()) return false;
        for (size_t i = 1; i < dot; ++i)
            if (!isHex(inside[i])) return false;
        for (const char c : inside.substr(dot + 1))
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
        return true;
    }
    unsigned char buffer[16];
    // inet_pton needs a terminated string, which a view does not promise, hence the copy.
    return inet_pton(AF_INET6, std::string(inside).c_str(), buffer) == 1;
}

// authority = [ userinfo "@" ] host [ ":" port ]; true only with a non-empty host.
bool isValidAuthority(std::string_view authority) {
    const size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        if (!allowedRun(authority.substr(0, at), ":")) return false;
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view rest;
    // A bracketed host is handled apart because its own colons would otherwise be taken for the
    // start of the port.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || !isValidIpLiteral(authority.substr(1, close - 1))) return false;
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        // Without a colon the position is npos and the host is the whole remainder.
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
        if (!allowedRun(host, "")) return false;
    }
    if (!rest.empty()) {
        if (rest[0] != ':') return false;
        // An empty port passes, so "host:" is accepted.
        for (const char c : rest.substr(1))
            if (c < '0' || c > '9') return false;
    }
    return !host.empty();
}

}  // namespace

bool isValidUrl(std::string_view text) {
    std::string_view rest;
    if (text::startsWith(text, "http://"))
        rest = text.substr(7);
    else if (text::startsWith(text, "https://"))
        rest = text.substr(8);
    else
        return false;

    const size_t authorityEnd = rest.find_first_of("/?#");
    if (!isValidAuthority(rest.substr(0, authorityEnd))) return false;
    if (authorityEnd == std::string_view::npos) return true;
    rest.remove_prefix(authorityEnd);

    // The fragment is cut off before the query is sought, because a fragment may hold a '?'
    // itself: in "/a#b?c" there is no query.
    const size_t hash = rest.find('#');
    const std::string_view beforeFragment = rest.substr(0, hash);
    if (hash != std::string_view::npos && !allowedRun(rest.substr(hash + 1), ":@/?")) return false;
    const size_t question = beforeFragment.find('?');
    if (question != std::string_view::npos && !allowedRun(beforeFragment.substr(question + 1), ":@/?")) return false;
    return allowedRun(beforeFragment.substr(0, question), ":@/");
}

// Looks for the markers anywhere in the text, so it is a hint and no proof of a URL.
bool looksLikeUrl(std::string_view text) {
    const std::string lower = text::lowercased(text);
    for (const char* marker : {"http://", "https://", "www.", ".com", ".org", ".net"})
        if (text::contains(lower, marker)) return true;
    return false;
}

UrlCheck validateUrl(std::string_view text) {
    if (text.empty()) return {false, "URL cannot be empty"};
    if (isValidUrl(text)) return {true, std::nullopt};
    if (!looksLikeUrl(text)) return {false, "Invalid URL format. Must be a valid HTTP or HTTPS URL"};
    if (!text::startsWith(text, "http://") && !text::startsWith(text, "https://"))
        return {false, "URL must start with http:// or https://"};
    return {false, "URL format appears questionable, but will attempt crawl"};
}

}  // namespace quillmark::app::CommandParser
