// One search-result snippet row of a crawl session: how a URL's title and description would show
// in a results page, and the snippet problems found. The crawl store reads these rows; nothing in
// the library computes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sitelens/serp_analyzer/serp_issue.h"

namespace sitelens::serp_analyzer {

struct SerpAnalysisResult {
    std::string url;
    std::optional<std::string> title;
    std::uint64_t title_length = 0;
    float title_pixel_width = 0;
    bool title_truncated = false;
    std::optional<std::string> meta_description;
    std::uint64_t description_length = 0;
    float description_pixel_width = 0;
    bool description_truncated = false;
    std::optional<std::string> og_title;
    std::optional<std::string> og_description;
    std::optional<std::string> twitter_title;
    std::optional<std::string> twitter_description;
    std::vector<SerpIssue> issues;
    std::string timestamp;

    bool operator==(const SerpAnalysisResult&) const = default;
};

}  // namespace sitelens::serp_analyzer
