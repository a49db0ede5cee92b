#include "sitelens/url/percent_encoding.h"

#include <gtest/gtest.h>

namespace sitelens::url {
namespace {

TEST(PercentEncoding, EachSetEncodesItsOwnCharacters) {
    const std::string printable = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    struct Case {
        EncodeSet set;
        std::string encoded;
    };
    const Case cases[] = {
        {EncodeSet::C0Control, printable},
        {EncodeSet::Fragment, "%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~"},
        {EncodeSet::Query, "%20!%22%23$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
        {EncodeSet::SpecialQuery, "%20!%22%23$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
        {EncodeSet::Path, "%20!%22%23$%&'()*+,-./:;%3C=%3E%3F@[\\]%5E_%60%7B|%7D~"},
        {EncodeSet::Userinfo, "%20!%22%23$%&'()*+,-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
        {EncodeSet::Component, "%20!%22%23%24%25%26'()*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~"},
        {EncodeSet::FormUrlencoded,
         "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(printable, c.set), c.encoded) << static_cast<int>(c.set);
}

TEST(PercentEncoding, ControlsAndNonAsciiAreAlwaysEncoded) {
    EXPECT_EQ(percent_encode(std::string("a\0b\x1F\x7F", 5), EncodeSet::C0Control), "a%00b%1F%7F");
    EXPECT_EQ(percent_encode("caf\xC3\xA9", EncodeSet::Fragment), "caf%C3%A9");
    EXPECT_EQ(percent_encode("AZaz09-._", EncodeSet::FormUrlencoded), "AZaz09-._");
}

TEST(PercentEncoding, DecodingLeavesBrokenEscapesAlone) {
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    const Case cases[] = {
        {"a%20b", "a b"},
        {"%e2%82%AC", "\xE2\x82\xAC"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"%%41", "%A"},
        {"%FF", "\xFF"},
        {"+", "+"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.encoded), c.decoded) << c.encoded;
}

}  // namespace
}  // namespace sitelens::url
