/*
 * Parses form-encoded text into ordered pairs and writes pairs back, comparing both with fixed
 * tables. Pairs stay a list, so repeated keys such as a=1&a=2 both survive in order.
 */
#include "sitelens/url/form_urlencoded.h"

#include <gtest/gtest.h>

namespace sitelens::url {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, ParsesPairsInOrder) {
    struct Case {
        std::string input;
        Pairs pairs;
    };
    // Only the first equals sign splits a pair, so a=b=c gives b=c. Invalid UTF-8 becomes U+FFFD,
    // one for each bad byte here, while the malformed escape %zz stays as typed.
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&&a=1&&", {{"a", "1"}}},
        {"flag", {{"flag", ""}}},
        {"=v", {{"", "v"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"q=red+shoes%21", {{"q", "red shoes!"}}},
        {"%2B=%2b", {{"+", "+"}}},
        {"utm_source=x&gclid=y", {{"utm_source", "x"}, {"gclid", "y"}}},
        {"bad=%FF%C3&ok=%C3%A9", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"ok", "\xC3\xA9"}}},
        {"raw=\xE9", {{"raw", "\xEF\xBF\xBD"}}},
        {"pct=%zz", {{"pct", "%zz"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(form_urlencoded_parse(c.input), c.pairs) << c.input;
}

TEST(FormUrlencoded, SerializesWithPlusForSpace) {
    const Pairs pairs = {{"q", "red shoes"}, {"a&b", "1=2"}, {"t", "~!*"}, {"e", "\xC3\xA9"}};
    const std::string text = form_urlencoded_serialize(pairs);
    EXPECT_EQ(text, "q=red+shoes&a%26b=1%3D2&t=%7E%21*&e=%C3%A9");
    EXPECT_EQ(form_urlencoded_parse(text), pairs);
}

}  // namespace
}  // namespace sitelens::url
