// Feeds arbitrary bytes to the sitemap reader, alone and inside a loc element, and checks what
// must hold for any input: URLs are trimmed and never empty, nothing expands beyond the input,
// and text escaped for XML reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sitelens/crawler/sitemap.h"
#include "sitelens/utils/unicode.h"

namespace sitemap = sitelens::crawler::sitemap;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_urls(std::string_view input) {
    const auto urls = sitemap::parse_sitemap(input);
    if (!urls) return;
    std::size_t total = 0;
    for (const std::string& url : *urls) {
        check(!url.empty());
        check(sitelens::unicode::trim_white_space(url).size() == url.size());
        total += url.size();
    }
    // References never produce more bytes than they are written with.
    check(total <= input.size());
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_urls(input);
    check_urls("<urlset><url><loc>" + std::string(input));

    const auto round_trip = sitemap::parse_sitemap("<urlset><url><loc>" + escaped(input) + "</loc></url></urlset>");
    check(round_trip.has_value());
    const std::string_view trimmed = sitelens::unicode::trim_white_space(input);
    if (trimmed.empty()) {
        check(round_trip->empty());
    } else {
        check(round_trip->size() == 1 && (*round_trip)[0] == trimmed);
    }
    return 0;
}
