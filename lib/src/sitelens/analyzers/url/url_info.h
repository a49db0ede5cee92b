// What the URL analyzer found out about one link: the link's parts and its findings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sitelens/page/output/warning_output.h"

namespace sitelens::analyzers::url {

struct URLInfo {
    // The href exactly as written in the page, before cleaning.
    std::string url;
    std::string scheme;
    // Empty when the URL has no host.
    std::string host;
    std::string path;
    // Form-urlencoded decoded; a repeated name keeps its last value.
    std::map<std::string, std::string> query_pairs;
    std::optional<std::string> fragment;
    std::vector<page::output::WarningOutput> findings;
};

}  // namespace sitelens::analyzers::url
