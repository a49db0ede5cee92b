#include "sitelens/json/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sitelens::json {
namespace {

TEST(JsonWriter, NumbersUseTheShortestRoundTripLayout) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {5.0, "5.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1234.5678, "1234.5678"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {1.5e300, "1.5e300"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.value;
}

TEST(JsonWriter, FloatsPrintShortestForThirtyTwoBits) {
    EXPECT_EQ(format_f32(0.1f), "0.1");
    EXPECT_EQ(format_f32(-0.333333f), "-0.333333");
    EXPECT_EQ(format_f32(1.0f), "1.0");
    EXPECT_EQ(format_f32(1e-7f), "1e-7");
    EXPECT_EQ(format_f32(std::nanf("")), "null");
}

TEST(JsonWriter, CompactAndPrettyGoldenTexts) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["b"] = 1;
    v["a"] = nlohmann::ordered_json::array({true, nullptr, 2.5, -3});
    v["empty_list"] = nlohmann::ordered_json::array();
    v["empty_map"] = nlohmann::ordered_json::object();
    v["nested"] = {{"x", "y"}};
    EXPECT_EQ(dump(v), R"({"b":1,"a":[true,null,2.5,-3],"empty_list":[],"empty_map":{},"nested":{"x":"y"}})");
    EXPECT_EQ(dump(v, Style::Pretty),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": [\n"
              "    true,\n"
              "    null,\n"
              "    2.5,\n"
              "    -3\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"nested\": {\n"
              "    \"x\": \"y\"\n"
              "  }\n"
              "}");
    // The sorted value form orders keys by byte value.
    const nlohmann::json sorted = {{"severity", "low"}, {"key", nullptr}, {"message", "m"}, {"link", nullptr}};
    EXPECT_EQ(dump(sorted), R"({"key":null,"link":null,"message":"m","severity":"low"})");
}

TEST(JsonWriter, StringsEscapeControlsAndRepairInvalidUtf8) {
    std::string out;
    append_string(out, std::string("a\"b\\c\n\t\x01\x1f/\x7f\xC3\xA9", 13));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/\x7f\xC3\xA9\"");
    out.clear();
    append_string(out, "bad\xFFtail");
    EXPECT_EQ(out, "\"bad\xEF\xBF\xBDtail\"");
    EXPECT_EQ(dump(nlohmann::json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWriter, SortedDumpOfAnOrderedValueEqualsTheSortedValuesDump) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["zeta"] = {{"b", 1}, {"a", nlohmann::ordered_json::array({nlohmann::ordered_json{{"y", 2.5}, {"x", "\xFF"}}})}};
    value["Alpha"] = nullptr;
    value["\xC3\xA9t\xC3\xA9"] = 1e-7;
    value["a b"] = nlohmann::ordered_json::object();
    const std::string expected = dump(nlohmann::json(value));
    EXPECT_EQ(dump_sorted(value), expected);
    EXPECT_EQ(expected, "{\"Alpha\":null,\"a b\":{},\"zeta\":{\"a\":[{\"x\":\"\xEF\xBF\xBD\",\"y\":2.5}],\"b\":1},"
                        "\"\xC3\xA9t\xC3\xA9\":1e-7}");
}

}  // namespace
}  // namespace sitelens::json
