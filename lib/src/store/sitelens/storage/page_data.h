// One stored page: the row of `pages`, and small readers that pull the title, description and
// social image out of the stored HTML for reports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sitelens::storage {

struct PageData {
    std::optional<std::int64_t> id;  // absent until read back
    std::string url;
    std::string html_content;
    std::string request_headers;   // JSON object text, name to value
    std::string response_headers;  // JSON object text, name to value
    std::int32_t status_code = 0;
    std::string crawl_timestamp;  // RFC 3339, UTC
    std::string crawl_config;     // JSON text
    std::string app_version;
    // Never filled here: the session goes to insert_page separately and is not read back.
    std::optional<std::string> crawl_session_id;
    std::optional<std::string> redirected_to;
    std::optional<std::string> outgoing_links;  // JSON text
    std::optional<std::string> segment_name;

    using HeaderMap = std::map<std::string, std::string>;

    // A page record stamped now, with both header maps written as compact JSON objects.
    static PageData create(std::string url, std::string html_content, const HeaderMap& request_headers,
                           const HeaderMap& response_headers, std::int32_t status_code, std::string crawl_config,
                           std::string app_version, std::optional<std::string> redirected_to,
                           std::optional<std::string> outgoing_links, std::optional<std::string> segment_name);

    // Each reader parses the stored HTML afresh and gives absent rather than an error.
    // Text of the first <title>, trimmed; absent when empty.
    std::optional<std::string> get_title() const;
    // content of the first meta[name="description"], trimmed; absent when missing or empty.
    std::optional<std::string> get_description() const;
    // og:image content, else twitter:image content, trimmed; absent when neither has text.
    std::optional<std::string> get_social_image() const;

    bool operator==(const PageData&) const = default;
};

}  // namespace sitelens::storage
