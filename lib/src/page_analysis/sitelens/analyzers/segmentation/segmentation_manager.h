// URL segmentation: the crawl's segment rules (a name and a regular expression each), compiled once
// per crawl, name the segment of every fetched page: the first rule whose expression matches
// anywhere in the URL text wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crawl_config/crawl_config.h"
#include "sitelens/types/error.h"
#include "sitelens/utils/regex.h"

namespace sitelens::analyzers::segmentation {

class SegmentationManager {
public:
    // Compiles every rule in order; the first pattern that does not compile fails the whole set
    // with its compile error. Patterns are regular expressions in the strict sense: back-references
    // and look-around are refused, and matching runs under the regex layer's limits.
    static Result<SegmentationManager> create(const std::vector<crawl_config::SegmentRule>& rules);

    // The name of the first rule matching anywhere in `url`, or none. Safe from many threads.
    std::optional<std::string> get_segment(std::string_view url) const;

    const std::vector<std::pair<std::string, utils::Regex>>& compiled_rules() const { return compiled_rules_; }

private:
    explicit SegmentationManager(std::vector<std::pair<std::string, utils::Regex>> rules)
        : compiled_rules_(std::move(rules)) {}

    std::vector<std::pair<std::string, utils::Regex>> compiled_rules_;
};

// The reason a segment pattern uses a construct segment rules do not support (a back-reference
// or look-around), as a compile error text; none when it uses neither.
std::optional<std::string> unsupported_construct(std::string_view pattern);

}  // namespace sitelens::analyzers::segmentation
