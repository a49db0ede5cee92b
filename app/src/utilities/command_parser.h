// The URL checks of the `crawl` command: a strict test for an http(s) URL with a host, a loose
// test for text that merely looks like a URL, and the verdict the command acts on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::app::CommandParser {

struct UrlCheck {
    bool isValid = false;
    std::optional<std::string> warning;
};

UrlCheck validateUrl(std::string_view text);

// Starts with "http://" or "https://" (letter case counts) and parses as an absolute RFC 3986
// URI with a non-empty host.
bool isValidUrl(std::string_view text);

// The lower-cased text contains "http://", "https://", "www.", ".com", ".org" or ".net".
bool looksLikeUrl(std::string_view text);

}  // namespace quillmark::app::CommandParser
