/*
 * Runs each numeric code through two lookups, the full map and the short map, and compares the
 * names they lead to. The maps agree on 0 to 9, and only the full one knows 10.
 */
#include "sitelens/types/output_type.h"

#include <gtest/gtest.h>

namespace sitelens::types {
namespace {

TEST(OutputType, CodeMapsAndNames) {
    const struct {
        std::uint32_t code;
        const char* full;
        const char* short_map;
    } cases[] = {
        {0, "Json", "Json"},
        {1, "Jsonl", "Jsonl"},
        {2, "Xml", "Xml"},
        {3, "Csv", "Csv"},
        {4, "CsvFlat", "CsvFlat"},
        {5, "HtmlFolder", "HtmlFolder"},
        {6, "JsonFiles", "JsonFiles"},
        {7, "Sitemap", "Sitemap"},
        {8, "TopicCluster", "TopicCluster"},
        {9, "BrokenLinks", "BrokenLinks"},
        {10, "JsonlSummary", nullptr},
        {11, nullptr, nullptr},
        {0xFFFFFFFFu, nullptr, nullptr},
    };
    // Turns a missing type into the word none, which is not a name in the table, so found and
    // unknown codes compare alike.
    const auto name = [](std::optional<OutputType> type) {
        return type ? std::string(output_type_name(*type)) : std::string("none");
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name(output_type_from_full_code(c.code)), c.full ? c.full : "none") << c.code;
        EXPECT_EQ(name(output_type_from_short_code(c.code)), c.short_map ? c.short_map : "none") << c.code;
    }
}

}  // namespace
}  // namespace sitelens::types
