// Tests of the crawl command's URL checks.
#include "utilities/command_parser.h"

#include <gtest/gtest.h>

namespace quillmark::app {
namespace {

// Runs CommandParser::validateUrl over a table of URLs and checks both the verdict and the exact
// warning text. The valid URLs come back without a warning, and each rejected one has a message
// that depends on what is wrong with it.
TEST(CommandParser, ValidateUrl) {
    // Expected for URLs that have the right prefix but a bad rest: no host, a space, a port that
    // is not a number, a broken percent escape or a non-ASCII host.
    const std::string questionable = "URL format appears questionable, but will attempt crawl";
    const struct {
        const char* url;
        bool valid;
        // An empty optional means no warning at all, which does not compare equal to an empty
        // message.
        std::optional<std::string> warning;
    } cases[] = {
        {"https://example.com", true, std::nullopt},
        {"http://127.0.0.1:8080/a/b?q=1#top", true, std::nullopt},
        {"http://user:pw@[::1]:80/", true, std::nullopt},
        {"https://example.com/caf%C3%A9", true, std::nullopt},
        {"", false, "URL cannot be empty"},
        {"example.com", false, "URL must start with http:// or https://"},
        {"HTTPS://EXAMPLE.COM", false, "URL must start with http:// or https://"},
        {"www.example.org/page", false, "URL must start with http:// or https://"},
        {"localhost", false, "Invalid URL format. Must be a valid HTTP or HTTPS URL"},
        {"ftp://files.example.net", false, "URL must start with http:// or https://"},
        {"https://", false, questionable},
        {"http://exa mple.com", false, questionable},
        {"http://example.com:port", false, questionable},
        {"https://example.com/%zz", false, questionable},
        {"https://b\u00FCcher.de", false, questionable},
    };
    for (const auto& c : cases) {
        const auto check = CommandParser::validateUrl(c.url);
        EXPECT_EQ(check.isValid, c.valid) << c.url;
        EXPECT_EQ(check.warning, c.warning) << c.url;
    }
}

}  // namespace
}  // namespace quillmark::app
