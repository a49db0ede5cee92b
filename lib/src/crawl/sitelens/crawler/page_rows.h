// The one writer of page rows: every row the crawl stores (an analysed page, the HEAD-only row of an
// external URL, the row of a URL robots.txt refuses) is built here from named facts, with the
// crawl's fixed columns (page settings, app version, time stamp, segment) filled in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelens/analyzers/segmentation/segmentation_manager.h"
#include "sitelens/http/response.h"
#include "sitelens/storage/page_data.h"

namespace sitelens::crawler::page_rows {

// What a row says about its page; what is left out is stored empty or null.
struct RowFacts {
    std::string url;
    std::int32_t status_code = 0;
    std::string html_content{};
    http::HeaderMap response_headers{};
    std::optional<std::string> redirected_to{};
    // Compact JSON array text of the page's links.
    std::optional<std::string> outgoing_links{};
    std::optional<std::string> segment_name{};
};

// The segment of `url`, none without segment rules.
std::optional<std::string> segment_of(const analyzers::segmentation::SegmentationManager* segmentation,
                                      std::string_view url);

// The row, stamped now, with the crawl's page settings and this version's app version; the request
// headers are always the empty object.
storage::PageData build_row(std::string page_settings, RowFacts facts);

// A compact JSON array of the texts of `links` and then of `more`, written straight from the lists.
std::string links_text(const std::vector<std::string>& links, const std::vector<std::string>& more = {});

}  // namespace sitelens::crawler::page_rows
