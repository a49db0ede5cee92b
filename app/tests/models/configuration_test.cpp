// Tests of the settings record: on/off words, output-type words, and the strict JSON form.
#include "models/configuration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmark::app {
namespace {

using nlohmann::json;

// Pins down how the settings record reads words and how it is written to and read from JSON. The
// word tests run tables of inputs through the parsers, where nullopt means the word is refused.
// The JSON tests start from a default Configuration, encode it, and then inspect the text, decode
// it again or damage one member to see the whole decode fail. The expected names, numbers and
// defaults are fixed here, so changing one in the record means changing it here too.
TEST(Configuration, ParseBoolWords) {
    const struct {
        const char* text;
        std::optional<bool> expected;
    } cases[] = {
        {" ENABLED \n", true}, {"true", true},  {"Y", true},      {"1", true},     {"on", true},
        {"OFF", false},        {"disabled", false}, {"n", false}, {"0", false},    {"", std::nullopt},
        {"2", std::nullopt},   {"maybe", std::nullopt}, {"yes please", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Configuration::parseBool(c.text), c.expected) << "'" << c.text << "'";
}

// A word can be a name or a number. Case and outer blanks are ignored, and "csv_flat" and
// "csvflat" both match, but a blank inside, as in "json files", does not. Numbers may carry a
// sign, so "+5" is 5 and "-0" is 0; values outside 0 to 6, or too long for an integer, give
// nullopt.
TEST(Configuration, OutputTypeFromCommandWord) {
    const struct {
        const char* word;
        std::optional<OutputType> expected;
    } cases[] = {
        {"  HTML ", OutputType::htmlFolder}, {"csv_flat", OutputType::csvFlat}, {"csvflat", OutputType::csvFlat},
        {"6", OutputType::jsonFiles},        {"+5", OutputType::htmlFolder},    {"-0", OutputType::json},
        {"3", OutputType::csv},              {"JSONL", OutputType::jsonl},      {"json_files", OutputType::jsonFiles},
        {"7", std::nullopt},                 {"9", std::nullopt},               {"", std::nullopt},
        {"json files", std::nullopt},        {"-1", std::nullopt},              {"99999999999999999999", std::nullopt},
        {"pdf", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(output_type::fromCommandWord(c.word), c.expected) << "'" << c.word << "'";
}

TEST(Configuration, OutputTypeNames) {
    // The listed order follows the raw values, from json at 0 to json-files at 6.
    EXPECT_EQ(output_type::commandValueList(), "json, jsonl, xml, csv, csv-flat, html-folder, json-files");
    EXPECT_EQ(output_type::description(OutputType::csvFlat), "CSV Flat");
    EXPECT_EQ(output_type::description(OutputType::htmlFolder), "HTML Folder");
    EXPECT_EQ(output_type::rawValue(OutputType::jsonFiles), 6);
    EXPECT_EQ(output_type::fromRawValue(7), std::nullopt);
}

TEST(Configuration, EncodesAllMembersOfTheDefaultRecord) {
    const json encoded = json::parse(encodeConfiguration(Configuration{}));
    // The total catches a member added to or dropped from the encoding even when no line below
    // names it.
    EXPECT_EQ(encoded.size(), 33U);
    EXPECT_EQ(encoded.at("outputType"), 0);
    EXPECT_EQ(encoded.at("concurrentRequests"), 10);
    EXPECT_EQ(encoded.at("rateLimit"), 0);
    EXPECT_EQ(encoded.at("locale"), "en-US");
    EXPECT_EQ(encoded.at("viewportWidth"), 1920);
    EXPECT_EQ(encoded.at("headlessBrowser"), true);
    EXPECT_EQ(encoded.at("includeExternal"), false);
    EXPECT_EQ(encoded.at("userAgent"), "");
    EXPECT_EQ(encoded.at("anthropicModel"), "claude-3-5-sonnet-20241022");
}

TEST(Configuration, WritesMembersInSortedOrder) {
    const std::string text = encodeConfiguration(Configuration{});
    EXPECT_LT(text.find("\"analyzeAccessibility\""), text.find("\"analyzeGptRank\""));
    EXPECT_LT(text.find("\"disableExternalLinks\""), text.find("\"includeExternal\""));
    EXPECT_LT(text.find("\"viewportHeight\""), text.find("\"viewportWidth\""));
    // A line break, two blanks and a quote appear together only if members stand on indented lines
    // of their own.
    EXPECT_NE(text.find("\n  \""), std::string::npos) << "pretty-printed";
}

// Comparing the optional with a Configuration also fails when decoding returned nothing, so no
// separate has_value check is needed.
TEST(Configuration, DecodingRoundTrips) {
    EXPECT_EQ(decodeConfiguration(encodeConfiguration(Configuration{})).configuration, Configuration{});

    Configuration changed;
    changed.url = "https://example.com/ünïcode";
    changed.outputType = OutputType::jsonFiles;
    // A negative count comes back unchanged: decoding checks the type of a number, not whether it
    // makes sense as a setting.
    changed.concurrentRequests = -1;
    // Five billion is above 4,294,967,295, so this value would be lost if the rate limit passed
    // through 32 bits.
    changed.rateLimit = 5'000'000'000;
    changed.useGeminiAnalyzer = true;
    changed.geminiApiKey = "secret";
    changed.headlessBrowser = false;
    EXPECT_EQ(decodeConfiguration(encodeConfiguration(changed)).configuration, changed);

    // A member the record does not know is ignored, whatever its type, while a missing one is an
    // error in the next test.
    json withExtra = json::parse(encodeConfiguration(Configuration{}));
    withExtra["somethingNew"] = {1, 2};
    EXPECT_EQ(decodeConfiguration(withExtra.dump()).configuration, Configuration{});
}

TEST(Configuration, DecodingFailsAsAWhole) {
    const json base = json::parse(encodeConfiguration(Configuration{}));
    // Returns the default record with one member altered. A null pointer removes the member; a
    // pointer to a JSON null keeps it with the value null, which is a different failure.
    const auto variant = [&](const char* member, const json* value) {
        json changed = base;
        if (value == nullptr)
            changed.erase(member);
        else
            changed[member] = *value;
        return changed.dump();
    };
    // Each value has the wrong type or range for its member. The big one is 2 to the power 63, one
    // more than a signed 64-bit integer holds, and the number 1 is not accepted in place of true.
    const json seven = 7, text = "5", null = nullptr, number = 3, big = json::parse("9223372036854775808"),
               fraction = 2.5, one = 1;
    const struct {
        std::string input;
        const char* errorPart;
    } cases[] = {
        {variant("includeExternal", nullptr), "missing field `includeExternal`"},
        {variant("outputType", &seven), "outputType"},
        {variant("rateLimit", &text), "rateLimit"},
        {variant("url", &null), "url"},
        {variant("locale", &number), "locale"},
        {variant("concurrentRequests", &big), "concurrentRequests"},
        {variant("viewportWidth", &fraction), "viewportWidth"},
        {variant("spa", &one), "spa"},
        {"not json", "JSON"},
        {"[1, 2]", "object"},
        {"", "JSON"},
    };
    for (const auto& c : cases) {
        const auto result = decodeConfiguration(c.input);
        EXPECT_FALSE(result.configuration.has_value()) << c.errorPart;
        // Only part of the message is compared, usually the member's name, so the rest of the
        // wording can change freely.
        EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
    }
}

// Exactly one slash joins folder and file name, whether or not the folder ends in one. An empty
// folder gives the bare relative name, not "/crawl.db".
TEST(Configuration, DatabasePath) {
    EXPECT_EQ(databasePath("/data/out"), "/data/out/crawl.db");
    EXPECT_EQ(databasePath("/data/out/"), "/data/out/crawl.db");
    EXPECT_EQ(databasePath(""), "crawl.db");
}

}  // namespace
}  // namespace quillmark::app
