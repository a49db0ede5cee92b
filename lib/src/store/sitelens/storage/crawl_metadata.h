// One crawl session as the crawl store keeps it: the row of `crawl_metadata`, its JSON form for
// the session list, and the stored crawl settings read back as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sitelens::storage {

struct CrawlMetadata {
    std::optional<std::int64_t> id;  // absent until read back
    std::string crawl_session_id;
    std::string start_url;
    std::string start_time;  // RFC 3339, UTC
    std::optional<std::string> end_time;
    std::int32_t total_pages = 0;
    std::string app_version;
    std::string crawl_config;  // JSON text

    // A new session record started now, with no end time and no pages yet.
    static CrawlMetadata create(std::string crawl_session_id, std::string start_url, std::string app_version,
                                std::string crawl_config);

    // The stored settings text as JSON; text that does not parse gives null.
    nlohmann::json get_crawl_config() const;

    bool operator==(const CrawlMetadata&) const = default;
};

// {"id", "crawl_session_id", "start_url", "start_time", "end_time", "total_pages", "app_version",
// "crawl_config"} in that order; "crawl_config" stays a string holding the stored text.
nlohmann::ordered_json to_ordered_json(const CrawlMetadata& metadata);

}  // namespace sitelens::storage
