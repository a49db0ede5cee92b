// Tests of NgramFrequencies: replacing a map by name, deep copies, and the JSON form of a map.
#include "sitelens/semantic/ngram_frequencies.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sitelens::semantic {
namespace {

TEST(NgramFrequencies, AddNgramSetReplacesOnlyTheThreeNamedMaps) {
    const NgramCounts old_counts{{"old", 1}};
    const NgramCounts new_counts{{"new", 2}};
    struct Case {
        const char* name;
        NgramFrequencies expected;
    };
    // Expected maps stand in the order ngrams_1, ngrams_2, ngrams_3. The last five names miss by
    // number, missing digit, case, trailing space or emptiness and must change nothing, so names
    // match exactly.
    const Case cases[] = {
        {"ngrams_1", {new_counts, old_counts, old_counts}},
        {"ngrams_2", {old_counts, new_counts, old_counts}},
        {"ngrams_3", {old_counts, old_counts, new_counts}},
        {"ngrams_4", {old_counts, old_counts, old_counts}},
        {"ngrams_", {old_counts, old_counts, old_counts}},
        {"NGRAMS_1", {old_counts, old_counts, old_counts}},
        {"ngrams_1 ", {old_counts, old_counts, old_counts}},
        {"", {old_counts, old_counts, old_counts}},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so a map replaced in one case cannot leak into the next. "old"
        // must vanish from the named map: the set replaces it and is not merged in.
        NgramFrequencies frequencies{old_counts, old_counts, old_counts};
        frequencies.add_ngram_set(c.name, new_counts);
        EXPECT_EQ(frequencies, c.expected) << c.name;
    }
}

TEST(NgramFrequencies, CopyIsIndependent) {
    NgramFrequencies original{{{"seo", 2}}, {{"seo tools", 1}}, {}};
    NgramFrequencies copy = original;
    // One write changes an existing count, the next adds a phrase to an empty map; shared storage
    // would show in the original either way.
    copy.ngrams_1["seo"] = 5;
    copy.ngrams_3["a b c"] = 1;
    EXPECT_EQ(original.ngrams_1.at("seo"), 2u);
    EXPECT_TRUE(original.ngrams_3.empty());
    EXPECT_TRUE(NgramFrequencies{}.ngrams_1.empty());
}

TEST(NgramCountsJson, WritesCompactObjectInPhraseByteOrder) {
    const NgramCounts counts{{"zeta", 1}, {"alpha beta", 4294967295u}, {"\u00e9t\u00e9", 2}, {"Alpha", 3}};
    EXPECT_EQ(ngram_counts_to_json_text(counts),
              "{\"Alpha\":3,\"alpha beta\":4294967295,\"zeta\":1,\"\u00e9t\u00e9\":2}");
    EXPECT_EQ(ngram_counts_to_json_text({}), "{}");
    EXPECT_EQ(ngram_counts_to_json(counts).size(), 4u);
}

TEST(NgramCountsJson, ReadsBackAndRefusesWhatIsNotACount) {
    const NgramCounts counts{{"seo tools", 3}, {"\u65e5\u672c\u8a9e", 1}, {"max", 4294967295u}};
    const auto round_trip = ngram_counts_from_json(nlohmann::json::parse(ngram_counts_to_json_text(counts)));
    ASSERT_TRUE(round_trip.has_value()) << round_trip.error().message();
    EXPECT_EQ(*round_trip, counts);

    // Each text is valid JSON, so the refusal comes from the conversion and not from the parser.
    // 4294967296 is one above the 32-bit maximum and would wrap to 0 if narrowed unchecked.
    const char* refused[] = {
        "[]", "null", "\"seo\"", "{\"a\":-1}", "{\"a\":1.5}", "{\"a\":4294967296}", "{\"a\":\"1\"}", "{\"a\":null}",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(ngram_counts_from_json(nlohmann::json::parse(text)).has_value()) << text;
    }
    // One good entry does not rescue the object, and the error must name the phrase whose value
    // failed.
    const auto named = ngram_counts_from_json(nlohmann::json::parse("{\"ok\":1,\"bad phrase\":true}"));
    ASSERT_FALSE(named.has_value());
    EXPECT_NE(named.error().message().find("bad phrase"), std::string::npos);
}

}  // namespace
}  // namespace sitelens::semantic
