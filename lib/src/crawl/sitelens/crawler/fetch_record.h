// What one fetch of a page yields, as typed values: the status and headers of the answer, the URL
// that answered, the body decoded to UTF-8 once, the charset it was decoded from, the redirect
// target and the timings. Both fetchers (plain HTTP and headless browser) return it and the page
// task reads it as it is. record_text writes it as the fetch record's JSON text, which the crawl
// utilities read back; the crawl itself never goes through that text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sitelens/http/response.h"

namespace sitelens::crawler {

struct FetchRecord {
    // The status of the answer whose content this is. Absent for a headless-browser fetch whose
    // plain download got no answer.
    std::optional<int> status_code;
    // Headers of that answer (lower-case names); empty for a headless-browser fetch.
    http::HeaderMap headers;
    // The URL that answered, as sent.
    std::string final_url;
    // The page text in UTF-8: the decoded body, or the rendered document of a browser fetch. Empty
    // for non-page content types and for unreadable bodies of error statuses.
    std::string content;
    // The charset `content` was decoded from ("UTF-8" for a page that named none the decoders know
    // and is UTF-8, "windows-1252" for one that named none and is not).
    std::string charset = "UTF-8";
    // Only for a 3xx whose Location is visible ASCII: its value verbatim, not resolved.
    std::optional<std::string> location;
    // The unrendered HTML beside a headless-browser fetch, when its plain download came.
    std::optional<std::string> raw_content;
    // Whole milliseconds of a monotonic clock from the start of the request to the response
    // headers, and to the end of the body.
    std::uint64_t ttfb_millis = 0;
    std::uint64_t total_load_time_millis = 0;
};

// The record as compact JSON with its keys in byte order: "__content", "__location" (when set),
// "__raw_content" (when set), "__status_code" (when set), "__total_load_time_millis",
// "__ttfb_millis".
std::string record_text(const FetchRecord& record);

}  // namespace sitelens::crawler
