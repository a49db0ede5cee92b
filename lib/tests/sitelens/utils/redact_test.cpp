#include "sitelens/utils/redact.h"

#include <gtest/gtest.h>

namespace sitelens::redact {
namespace {

TEST(Redact, PasswordsOfUrlsInTextBecomeStars) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"https://ann:secret@example.com/a", "https://ann:***@example.com/a"},
        {"Fetching URL: http://u:p@h:8080/x?y=1 now", "Fetching URL: http://u:***@h:8080/x?y=1 now"},
        {"two http://a:b@x/ and https://c:d@y/", "two http://a:***@x/ and https://c:***@y/"},
        {"https://ann@example.com/ has no password", "https://ann@example.com/ has no password"},
        {"https://ann:@example.com/", "https://ann:@example.com/"},
        {"https://example.com/path/a:b@c", "https://example.com/path/a:b@c"},
        {"https://u:p@ss@example.com/", "https://u:***@example.com/"},
        {"no url here", "no url here"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_url_passwords(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace sitelens::redact
