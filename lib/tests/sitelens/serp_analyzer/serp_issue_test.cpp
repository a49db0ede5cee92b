#include "sitelens/serp_analyzer/serp_issue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sitelens::serp_analyzer {
namespace {

TEST(SerpIssue, EveryIssueReadsBackFromItsWrittenName) {
    for (int i = 0; i < 8; ++i) {
        const auto issue = static_cast<SerpIssue>(i);
        const auto read = serp_issue_from_json(to_json(issue));
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, issue);
    }
    EXPECT_EQ(to_json(SerpIssue::TwitterCardMissing), "TwitterCardMissing");
}

TEST(SerpIssue, ReaderAcceptsTheObjectFormAndRefusesOtherShapes) {
    EXPECT_EQ(*serp_issue_from_json(nlohmann::json::parse(R"({"OgTagsMissing":null})")), SerpIssue::OgTagsMissing);
    const std::pair<std::string, std::string> refused[] = {
        {R"("titlemissing")",
         "unknown variant `titlemissing`, expected one of `TitleMissing`, `TitleTooShort`, `TitleTruncated`, "
         "`DescriptionMissing`, `DescriptionTooShort`, `DescriptionTruncated`, `OgTagsMissing`, "
         "`TwitterCardMissing`"},
        {R"({"OgTagsMissing":1})", "invalid type: number, expected unit variant SerpIssue::OgTagsMissing"},
        {R"({"OgTagsMissing":null,"TitleMissing":null})", "invalid type: object, expected enum SerpIssue"},
        {"3", "invalid type: number, expected enum SerpIssue"},
        {"null", "invalid type: null, expected enum SerpIssue"},
    };
    for (const auto& [text, message] : refused) {
        const auto read = serp_issue_from_json(nlohmann::json::parse(text));
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message(), message);
    }
}

}  // namespace
}  // namespace sitelens::serp_analyzer
