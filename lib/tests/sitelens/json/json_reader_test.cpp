/*
 * Pins what read_value accepts and how it reports what it refuses. One test fixes the exact error
 * text, line and column for malformed input, the next the nesting limit, and the last the kind and
 * value of what a valid document yields. A result holds either a value or an error, so the tests
 * assert the outcome before they touch one of them.
 */
#include "sitelens/json/json_reader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sitelens::json {
namespace {

TEST(JsonReader, ErrorTextsNameTheProblemWithLineAndColumn) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\n\"a\": 1\n", "EOF while parsing an object at line 3 column 0"},
        {"{\n\"a\": 1,\n", "EOF while parsing a value at line 3 column 0"},
        {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& c : cases) {
        const auto value = read_value(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error().message(), c.error) << c.text;
    }
}

TEST(JsonReader, NestingIsCappedWithoutExhaustingTheStack) {
    const std::string deepest_allowed = std::string(MAX_NESTING_DEPTH, '[') + std::string(MAX_NESTING_DEPTH, ']');
    EXPECT_TRUE(read_value(deepest_allowed));

    // Left unclosed, 1000 levels would otherwise end in an EOF error, so the limit must trigger
    // before the text runs out. The column is left open because an object level takes five bytes
    // and an array level one.
    for (const std::string open : {"[", "{\"a\":"}) {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += open;
        const auto value = read_value(text);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().message().rfind("recursion limit exceeded at line 1 column ", 0), 0u)
            << value.error().message();
    }
    // Well-formed text is refused for its depth alone. The column falls on the 128th opening
    // bracket, so a change to MAX_NESTING_DEPTH has to change this number too.
    const auto arrays = read_value(std::string(1000, '[') + std::string(1000, ']'));
    ASSERT_FALSE(arrays);
    EXPECT_EQ(arrays.error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, ReadsValuesWithTheirNumberKinds) {
    // u is the largest 64-bit unsigned value and stays an integer; big is one more and becomes a
    // double. 1e-400 underflows to 0, unlike 1e400, which is an error. The escapes d83d and de00
    // form one surrogate pair and become four UTF-8 bytes, and the second dup wins.
    const auto value = read_value(
        " {\"u\": 18446744073709551615, \"big\": 18446744073709551616, \"min\": -9223372036854775808,"
        " \"neg\": -5, \"zero\": 0, \"negzero\": -0, \"f\": 1.5e3, \"tiny\": 1e-400,"
        " \"s\": \"\\u00e9\\ud83d\\ude00\\n\\/\", \"raw\": \"caf\xC3\xA9\", \"list\": [true, false, null],"
        " \"dup\": 1, \"dup\": 2} \n");
    ASSERT_TRUE(value) << value.error().message();
    // nlohmann's const operator[] requires the key to exist, so a key checked below must also be
    // in the text above.
    const auto& v = *value;
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_EQ(v["u"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE(v["big"].is_number_float());
    EXPECT_TRUE(v["min"].is_number_integer());
    EXPECT_EQ(v["min"].get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ(v["neg"].get<std::int64_t>(), -5);
    EXPECT_TRUE(v["zero"].is_number_unsigned());
    // An integer has no negative zero, so -0 is kept as a double. It compares equal to 0.0, and
    // only the sign bit shows that the minus survived.
    ASSERT_TRUE(v["negzero"].is_number_float());
    EXPECT_TRUE(std::signbit(v["negzero"].get<double>()));
    EXPECT_EQ(v["f"].get<double>(), 1500.0);
    EXPECT_EQ(v["tiny"].get<double>(), 0.0);
    EXPECT_EQ(v["s"], "\xC3\xA9\xF0\x9F\x98\x80\n/");
    EXPECT_EQ(v["raw"], "caf\xC3\xA9");
    EXPECT_EQ(v["list"], nlohmann::json::parse("[true,false,null]"));
    EXPECT_EQ(v["dup"], 2);
}

}  // namespace
}  // namespace sitelens::json
