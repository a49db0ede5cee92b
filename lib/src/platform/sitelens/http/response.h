// The answer to one request: status, headers, body and timings of the final response of the
// redirect chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sitelens/types/error.h"

namespace sitelens::http {

// Header names lower-cased. A value holding any byte outside tab and 0x20-0x7E is kept as "";
// of duplicate names the last wins.
using HeaderMap = std::map<std::string, std::string>;

struct Response {
    int status = 0;
    // The URL that answered (after redirects), as sent.
    std::string final_url;
    HeaderMap headers;
    // Every header line of the final response in order: names as received, values raw (trimmed
    // of surrounding blanks).
    std::vector<std::pair<std::string, std::string>> raw_headers;
    // Decoded body bytes (Content-Encoding undone), at most the request's cap.
    std::string body;
    // The cap cut the body: more bytes were on their way.
    bool truncated = false;
    // The request's `want_body` declined the body, so none was read.
    bool body_skipped = false;
    // Set only with `keep_response_on_body_error`: the body transfer failed and `body` is empty.
    std::optional<Error> body_error;
    // Whole milliseconds of a monotonic clock from the start of the send to the first header
    // byte of the final response, and to the end of the exchange.
    std::uint64_t ttfb_ms = 0;
    std::uint64_t total_ms = 0;
    // Redirect responses followed before this one.
    std::size_t redirect_count = 0;

    // "404 Not Found", from the standard table (never the server's own phrase).
    std::string status_text() const;
    bool is_success() const { return status >= 200 && status <= 299; }
    bool is_redirect() const { return status >= 300 && status <= 399; }
    // The header's value from the lower-cased map; `name` must be lower case.
    std::optional<std::string> header(const std::string& name) const;
};

}  // namespace sitelens::http
