// Page rows built from named facts.
#include "sitelens/crawler/page_rows.h"

#include <utility>

#include "quillmark_version.h"

#include "sitelens/json/json_writer.h"

namespace sitelens::crawler::page_rows {

// A null manager and a URL that gets no segment both come back as an empty optional, so callers
// need no test of their own before filling `segment_name`.
std::optional<std::string> segment_of(const analyzers::segmentation::SegmentationManager* segmentation,
                                      std::string_view url) {
    if (segmentation == nullptr) return std::nullopt;
    return segmentation->get_segment(url);
}

storage::PageData build_row(std::string page_settings, RowFacts facts) {
    return storage::PageData::create(std::move(facts.url), std::move(facts.html_content), {}, facts.response_headers,
                                     facts.status_code, std::move(page_settings), QM_VERSION,
                                     std::move(facts.redirected_to), std::move(facts.outgoing_links),
                                     std::move(facts.segment_name));
}

std::string links_text(const std::vector<std::string>& links, const std::vector<std::string>& more) {
    std::string out = "[";
    // Two brackets, then three bytes per link for its quotes and a comma: "ab" and "c" reserve 2 +
    // 5 + 4 = 11 for the 10 bytes of `["ab","c"]`. This only saves reallocations; text lengthened
    // by escapes still fits, as the string grows.
    std::size_t size = 2;
    for (const auto* list : {&links, &more})
        for (const auto& link : *list) size += link.size() + 3;
    out.reserve(size);
    for (const auto* list : {&links, &more}) {
        for (const auto& link : *list) {
            // More than the opening bracket means an element came before, so commas stay right
            // across the seam between the lists, even when `links` is empty.
            if (out.size() > 1) out += ',';
            json::append_string(out, link);
        }
    }
    out += ']';
    return out;
}

}  // namespace sitelens::crawler::page_rows
