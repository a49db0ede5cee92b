/*
 * Pins the JSON forms of a finding: three writers that differ in key order or layout, and a reader
 * that accepts an object or a four-element array and explains its refusals. Lists written by one
 * of the writers must read back equal.
 */
#include "sitelens/findings/warning_output.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"

namespace sitelens::page::output {
namespace {

TEST(WarningOutput, WritersKeepTheirKeyOrderAndWriteNulls) {
    const WarningOutput w{"Title too long", std::nullopt, std::nullopt, Severity::critical};
    // The compact and ordered writers start with the message, while to_json_value sorts its keys.
    // All of them write an empty key or link as null.
    EXPECT_EQ(to_compact_text(w), R"({"message":"Title too long","key":null,"link":null,"severity":"critical"})");
    EXPECT_EQ(json::dump(to_json_value(w)), R"({"key":null,"link":null,"message":"Title too long","severity":"critical"})");
    EXPECT_EQ(json::dump(to_ordered_json(w), json::Style::Pretty),
              "{\n  \"message\": \"Title too long\",\n  \"key\": null,\n  \"link\": null,\n  \"severity\": \"critical\"\n}");
}

TEST(WarningOutput, ReaderAcceptsBothShapesAndRefusesBadOnes) {
    struct Case {
        const char* text;
        bool ok;
        const char* error_part;
    };
    // An object may omit key and link and may hold unknown names, but an array needs all four
    // places, with null for an empty one. Severity names are matched in lower case only, and a
    // repeated field is refused, not overwritten.
    const Case cases[] = {
        {R"({"severity":"high","message":"m"})", true, ""},
        {R"({"key":"k","link":null,"message":"m","severity":"low","extra":1})", true, ""},
        {R"(["m","k",null,"medium"])", true, ""},
        {R"({"message":"m"})", false, "missing field `severity`"},
        {R"({"severity":"low"})", false, "missing field `message`"},
        {R"({"message":"m","severity":"HIGH"})", false,
         "unknown variant `HIGH`, expected one of `low`, `medium`, `high`, `critical`"},
        {R"({"message":"m","message":"n","severity":"low"})", false, "duplicate field `message`"},
        {R"(["m","k",null])", false, "expected struct WarningOutput with 4 elements"},
        {R"("text")", false, "expected struct WarningOutput"},
        {R"({"message":1,"severity":"low"})", false, "message"},
        {"{", false, ""},
    };
    for (const auto& c : cases) {
        const auto w = warning_from_json_text(c.text);
        EXPECT_EQ(w.has_value(), c.ok) << c.text;
        // error() may only be asked for when the read failed; an unexpected success is already
        // reported above.
        if (!c.ok && !w.has_value()) {
            EXPECT_NE(w.error().display().find(c.error_part), std::string::npos) << w.error().display();
        }
    }
    const auto read = warning_from_json_text(R"({"severity":"high","message":"m"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (WarningOutput{"m", std::nullopt, std::nullopt, Severity::high}));
}

TEST(WarningOutput, ListsRoundTripThroughEitherKeyOrder) {
    const std::vector<WarningOutput> list{{"a", "k.a", "https://h/a", Severity::low},
                                          {"b", std::nullopt, std::nullopt, Severity::critical}};
    // The sorted writer puts key before message, so this also shows that objects are read by name,
    // not by position.
    nlohmann::json sorted = nlohmann::json::array();
    for (const auto& w : list) sorted.push_back(to_json_value(w));
    const auto back = warnings_from_json_text(json::dump(sorted));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
}

}  // namespace
}  // namespace sitelens::page::output
