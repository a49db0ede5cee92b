#include "sitelens/storage/analyzer_output.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sitelens::storage {
namespace {

TEST(AnalyzerOutput, ValueIsWrittenAsCompactJson) {
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"a", 1}}, R"({"a":1})"},
        {{{"b", {1.0, 1e-7}}, {"a", "x\ny"}}, R"({"a":"x\ny","b":[1.0,1e-7]})"},
        {nlohmann::json::array(), "[]"},
        {std::string("caf\xC3"), "\"caf\xEF\xBF\xBD\""},  // bad UTF-8 is replaced, never lost
    };
    for (const auto& [value, text] : cases) {
        const auto output = AnalyzerOutput::create(5, "warnings", value);
        EXPECT_EQ(output.output_data, text);
        EXPECT_EQ(output.page_id, 5);
        EXPECT_EQ(output.id, std::nullopt);
        EXPECT_EQ(output.created_at.substr(output.created_at.size() - 6), "+00:00");
    }
}

}  // namespace
}  // namespace sitelens::storage
