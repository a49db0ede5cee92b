#include "sitelens/utils/redact.h"

#include <gtest/gtest.h>

namespace sitelens::redact {
namespace {

TEST(Redact, UserInformationOfUrlsInTextBecomesStars) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"https://ann:secret@example.com/a", "https://***@example.com/a"},
        {"Fetching URL: http://u:p@h:8080/x?y=1 now", "Fetching URL: http://***@h:8080/x?y=1 now"},
        {"two http://a:b@x/ and https://c:d@y/", "two http://***@x/ and https://***@y/"},
        {"http://TOKENUSER123@host/ holds a token", "http://***@host/ holds a token"},
        {"https://ann:@example.com/", "https://***@example.com/"},
        {"https://:secret@example.com/", "https://***@example.com/"},
        {"https://@example.com/", "https://@example.com/"},
        {"https://***@example.com/ stays", "https://***@example.com/ stays"},
        {"https://example.com/path/a:b@c", "https://example.com/path/a:b@c"},
        {"https://u:p@ss@example.com/", "https://***@example.com/"},
        {R"({"url":"http://tok@a.test/x","next":"http://b.test/"})", R"({"url":"http://***@a.test/x","next":"http://b.test/"})"},
        {"no url here", "no url here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_url_passwords(c.text), c.masked) << c.text;
        std::string in_place = c.text;
        mask_url_passwords_in_place(in_place);
        EXPECT_EQ(in_place, c.masked) << c.text;
    }
}

}  // namespace
}  // namespace sitelens::redact
