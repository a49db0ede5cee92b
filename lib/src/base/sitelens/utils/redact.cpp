#include "sitelens/utils/redact.h"

#include <optional>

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

namespace {

// The masked text, or nothing when no URL in it carries user information.
std::optional<std::string> masked_copy(std::string_view text) {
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
    if (copied == 0) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string mask_url_passwords(std::string_view text) {
    auto masked = masked_copy(text);
    return masked ? std::move(*masked) : std::string(text);
}

void mask_url_passwords_in_place(std::string& text) {
    if (auto masked = masked_copy(text)) text = std::move(*masked);
}

}  // namespace sitelens::redact
