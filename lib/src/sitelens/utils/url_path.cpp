/*
 * Cuts a URL at its first ? or # and compares the end of what is left with an extension, ignoring
 * ASCII case.
 */
#include "sitelens/utils/url_path.h"

namespace sitelens::utils::url_path {
namespace {
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string_view strip_query_and_fragment(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

bool has_extension(std::string_view url, std::string_view extension) {
    const std::string_view stripped = strip_query_and_fragment(url);
    // Without this check the subtraction below would wrap around for a URL shorter than the
    // extension.
    if (extension.size() > stripped.size()) return false;
    const std::string_view tail = stripped.substr(stripped.size() - extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (ascii_lower(tail[i]) != ascii_lower(extension[i])) return false;
    return true;
}

}  // namespace sitelens::utils::url_path
