// The snippet problems a search-result row can carry, and their JSON forms: each is written as
// the string of its name.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/types/error.h"

namespace sitelens::serp_analyzer {

enum class SerpIssue : std::uint8_t {
    TitleMissing,
    TitleTooShort,
    TitleTruncated,
    DescriptionMissing,
    DescriptionTooShort,
    DescriptionTruncated,
    OgTagsMissing,
    TwitterCardMissing,
};

// The name exactly as it is written, e.g. "TitleMissing".
std::string_view serp_issue_name(SerpIssue issue);

nlohmann::json to_json(SerpIssue issue);

// From a string holding one of the names (exact case), or from an object whose only key is such
// a name with the value null.
Result<SerpIssue> serp_issue_from_json(const nlohmann::json& value);

}  // namespace sitelens::serp_analyzer
