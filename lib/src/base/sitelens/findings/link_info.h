// One link of a page as the link analyzer classified it.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sitelens/types/error.h"

namespace sitelens::analyzers::link {

struct LinkInfo {
    std::string url;
    std::string anchor_text;
    bool is_internal = false;
    bool is_file = false;

    bool operator==(const LinkInfo&) const = default;
};

// {"url", "anchor_text", "is_internal", "is_file"} in that order.
nlohmann::ordered_json to_ordered_json(const LinkInfo& link);

// From an object (any key order, all four keys required) or a four-element array.
Result<LinkInfo> link_info_from_json(const nlohmann::json& value);

}  // namespace sitelens::analyzers::link
