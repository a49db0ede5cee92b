#include "sitelens/utils/redact.h"

namespace sitelens::redact {
namespace {
bool ends_authority(char c) {
    switch (c) {
        case '/': case '?': case '#': case '\\': case '"': case '\'': case '<': case '>':
        case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
            return true;
        default:
            return false;
    }
}
}  // namespace

std::string mask_url_passwords(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t pos = text.find("://");
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + 3;
        std::size_t end = start;
        while (end < text.size() && !ends_authority(text[end])) ++end;
        const std::string_view authority = text.substr(start, end - start);
        // The user name goes too: access tokens are often put there.
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos && at > 0) {
            out.append(text.substr(copied, start - copied));
            out += "***";
            copied = start + at;
        }
        pos = text.find("://", end);
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace sitelens::redact
