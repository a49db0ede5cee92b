// Names and JSON reading of search-snippet problems.
#include "sitelens/serp_analyzer/serp_issue.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sitelens::serp_analyzer {
namespace {

// Indexed by the enum's numeric value, so the order must match SerpIssue exactly: index 2 is
// TitleTruncated in both.
constexpr std::array<std::string_view, 8> NAMES = {
    "TitleMissing",       "TitleTooShort",       "TitleTruncated", "DescriptionMissing",
    "DescriptionTooShort", "DescriptionTruncated", "OgTagsMissing",  "TwitterCardMissing",
};

// Repeats the names by hand for the error text; a change to NAMES has to be made here too.
constexpr std::string_view EXPECTED =
    "expected one of `TitleMissing`, `TitleTooShort`, `TitleTruncated`, `DescriptionMissing`, "
    "`DescriptionTooShort`, `DescriptionTruncated`, `OgTagsMissing`, `TwitterCardMissing`";

Result<SerpIssue> from_name(std::string_view name) {
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        if (NAMES[i] == name) return static_cast<SerpIssue>(i);
    return fail(fmt::format("unknown variant `{}`, {}", name, EXPECTED));
}

}  // namespace

// at() throws std::out_of_range for a value outside the enum instead of reading past the table.
std::string_view serp_issue_name(SerpIssue issue) { return NAMES.at(static_cast<std::size_t>(issue)); }

nlohmann::json to_json(SerpIssue issue) { return std::string(serp_issue_name(issue)); }

Result<SerpIssue> serp_issue_from_json(const nlohmann::json& value) {
    if (value.is_string()) return from_name(value.get_ref<const std::string&>());
    // The size check comes first, so begin() always points at the single member.
    if (value.is_object() && value.size() == 1) {
        const auto entry = value.begin();
        auto issue = from_name(entry.key());
        if (!issue) return issue;
        // The name is checked before the value, so an unknown name is the error reported when both
        // are wrong. {"TitleMissing": 1} fails with "invalid type: number, expected unit variant
        // SerpIssue::TitleMissing".
        if (!entry.value().is_null())
            return fail(fmt::format("invalid type: {}, expected unit variant SerpIssue::{}",
                                    entry.value().type_name(), entry.key()));
        return issue;
    }
    // Also reached by objects with no key or several, which are reported as "invalid type:
    // object".
    return fail(fmt::format("invalid type: {}, expected enum SerpIssue", value.type_name()));
}

}  // namespace sitelens::serp_analyzer
