// The key scrubber against the spellings a key takes in transit. The base64, hex and percent texts
// below were made with Python's base64, bytes.hex and urllib.parse.quote.
#include "api_keys/key_scrubber.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace api_keys {
namespace {

// Holds '/', '+' and '=', and its standard base64 holds '/' and '+' (URL-safe: '_' and '-').
constexpr const char* KEY = "sk-Li?ve/K~ey+Tail=9~Q";

// Every character as \uXXXX, hex digits in the given case.
std::string unicode_escaped(const std::string& text, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += std::string("\\u00") + digits[byte >> 4] + digits[byte & 15];
    }
    return out;
}

struct Case {
    const char* spelling;
    std::string text;
    std::string scrubbed;
};

TEST(KeyScrubber, EverySpellingOfTheKeyBecomesAMask) {
    const std::string key = KEY;
    const std::vector<Case> cases = {
        {"as it stands", key, "***"},
        {"upper case", "SK-LI?VE/K~EY+TAIL=9~Q", "***"},
        {"lower case", "sk-li?ve/k~ey+tail=9~q", "***"},
        {"JSON with an escaped solidus", "sk-Li?ve\\/K~ey+Tail=9~Q", "***"},
        {"every character \\u, lower-case hex", unicode_escaped(key, false), "***"},
        {"every character \\u, upper-case hex", unicode_escaped(key, true), "***"},
        {"only the first character \\u", "\\u0073k-Li?ve/K~ey+Tail=9~Q", "***"},
        {"upper case, \\u escaped", unicode_escaped("SK-LI?VE/K~EY+TAIL=9~Q", true), "***"},
        {"percent, upper-case hex", "sk-Li%3Fve%2FK~ey%2BTail%3D9~Q", "***"},
        {"percent, lower-case hex", "sk-Li%3fve%2fK~ey%2bTail%3d9~Q", "***"},
        {"percent, every byte", "%73%6B%2D%4C%69%3F%76%65%2F%4B%7E%65%79%2B%54%61%69%6C%3D%39%7E%51", "***"},
        {"base64", "c2stTGk/dmUvS35leStUYWlsPTl+UQ==", "***"},
        {"base64 without padding", "c2stTGk/dmUvS35leStUYWlsPTl+UQ", "***"},
        {"URL-safe base64", "c2stTGk_dmUvS35leStUYWlsPTl-UQ==", "***"},
        {"URL-safe base64 without padding", "c2stTGk_dmUvS35leStUYWlsPTl-UQ", "***"},
        {"base64, percent-encoded", "c2stTGk%2FdmUvS35leStUYWlsPTl%2BUQ%3D%3D", "***"},
        {"base64 in a JSON string", "c2stTGk\\/dmUvS35leStUYWlsPTl+UQ==", "***"},
        {"hex, lower case", "736b2d4c693f76652f4b7e65792b5461696c3d397e51", "***"},
        {"hex, upper case", "736B2D4C693F76652F4B7E65792B5461696C3D397E51", "***"},
        // Inside longer base64 (basic credentials, a token): at each of the three offsets only the
        // characters that hold a bit from outside the key stay.
        {"base64 of abc + key + !", "YWJjc2stTGk/dmUvS35leStUYWlsPTl+USE=", "YWJj***SE="},
        {"base64 of joe: + key + !", "am9lOnNrLUxpP3ZlL0t+ZXkrVGFpbD05flEh", "am9lOn***Eh"},
        {"URL-safe base64 of joe: + key + !", "am9lOnNrLUxpP3ZlL0t-ZXkrVGFpbD05flEh", "am9lOn***Eh"},
        {"base64 of u: + key + !", "dTpzay1MaT92ZS9LfmV5K1RhaWw9OX5RIQ==", "dTp***IQ=="},
    };
    const KeyScrubber scrub(key);
    for (const auto& c : cases) {
        EXPECT_EQ(scrub("Rejected " + c.text + ": try again"), "Rejected " + c.scrubbed + ": try again") << c.spelling;
        EXPECT_EQ(scrub(c.text + c.text), c.scrubbed + c.scrubbed) << c.spelling;
    }
}

TEST(KeyScrubber, OtherTextIsLeftAsItIs) {
    const KeyScrubber scrub(KEY);
    for (const std::string& text : {
             std::string(""),
             std::string("{\"error\":{\"message\":\"bad \\\"request\\\" \\u00e9 50% off \\\\ %zz \\u12\"}}"),
             std::string("sk-Li?ve/K~ey+Tail=9~"),           // one character short
             std::string("sk-Li?ve/K~ey+Tail=9~R"),          // one character off
             std::string("c2stTGk/dmUvS35leStUYWls"),        // a short part of the base64
             std::string("736b2d4c693f76652f4b7e65792b"),    // a short part of the hex
             std::string("sk-Li%3Fve%2FK~ey%2BTail%3D9~%5"),  // a broken last escape
         }) {
        EXPECT_EQ(scrub(text), text);
    }
    EXPECT_EQ(KeyScrubber("")("anything at all"), "anything at all");
}

// A JSON text that holds the key escaped twice over (a JSON string inside a JSON string): the mask
// takes the whole escape, so the text still parses; an escaped backslash before the key stays.
TEST(KeyScrubber, KeysEscapedTwiceLeaveTheJsonWhole) {
    const KeyScrubber scrub(KEY);
    EXPECT_EQ(scrub(R"({"m":"bad \\u0073k-Li?ve/K~ey+Tail=9~Q"})"), R"({"m":"bad ***"})");
    EXPECT_EQ(scrub(R"({"m":"C:\\sk-Li?ve/K~ey+Tail=9~Q"})"), R"({"m":"C:\\***"})");
    EXPECT_EQ(scrub(R"({"m":"C:\\\\u0073k-Li?ve/K~ey+Tail=9~Q"})"), R"({"m":"C:\\***"})");
}

// Keys that hold the escape characters themselves, characters outside ASCII, or only a few bytes.
TEST(KeyScrubber, KeysWithEscapeCharactersWideCharactersOrFewBytes) {
    const KeyScrubber percent(R"(p%41\q-secret)");
    EXPECT_EQ(percent(R"(a p%41\q-secret b)"), "a *** b");
    EXPECT_EQ(percent(R"(a p%41\\q-secret b)"), "a *** b");
    EXPECT_EQ(percent("a p%2541%5Cq-secret b"), "a *** b");
    EXPECT_EQ(percent("a p%41q-secret b"), "a p%41q-secret b");

    const KeyScrubber wide("cl\xC3\xA9-secret-\xF0\x9F\x98\x80-99");
    EXPECT_EQ(wide("a cl\xC3\xA9-secret-\xF0\x9F\x98\x80-99 b"), "a *** b");
    EXPECT_EQ(wide("a cl\\u00E9-secret-\\ud83d\\ude00-99 b"), "a *** b");
    EXPECT_EQ(wide("a cl%C3%A9-secret-%F0%9F%98%80-99 b"), "a *** b");
    EXPECT_EQ(wide("a cl\\u00e9-secret-\\ud83d-99 b"), "a cl\\u00e9-secret-\\ud83d-99 b");

    // A few bytes: the key in any case goes, but its short hex ("6b31") and base64 ("azE=") are
    // left in ordinary text.
    const KeyScrubber short_key("k1");
    EXPECT_EQ(short_key("K1 k1 6b31 azE="), "*** *** 6b31 azE=");
}

}  // namespace
}  // namespace api_keys
