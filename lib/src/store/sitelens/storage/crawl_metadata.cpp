// Construction, settings reading and the JSON form of a crawl session record.
#include "sitelens/storage/crawl_metadata.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "sitelens/utils/time.h"

namespace sitelens::storage {

CrawlMetadata CrawlMetadata::create(std::string crawl_session_id, std::string start_url, std::string app_version,
                                    std::string crawl_config) {
    CrawlMetadata metadata;
    metadata.crawl_session_id = std::move(crawl_session_id);
    metadata.start_url = std::move(start_url);
    metadata.start_time = time::rfc3339_utc(std::chrono::system_clock::now());
    metadata.app_version = std::move(app_version);
    metadata.crawl_config = std::move(crawl_config);
    return metadata;
}

nlohmann::json CrawlMetadata::get_crawl_config() const {
    // The stored text never starts with a byte-order mark; one there means the text is not ours.
    if (crawl_config.rfind("\xEF\xBB\xBF", 0) == 0) return nullptr;
    auto value = nlohmann::json::parse(crawl_config, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return nullptr;
    return value;
}

nlohmann::ordered_json to_ordered_json(const CrawlMetadata& metadata) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["id"] = metadata.id ? nlohmann::ordered_json(*metadata.id) : nlohmann::ordered_json();
    v["crawl_session_id"] = metadata.crawl_session_id;
    v["start_url"] = metadata.start_url;
    v["start_time"] = metadata.start_time;
    v["end_time"] = metadata.end_time ? nlohmann::ordered_json(*metadata.end_time) : nlohmann::ordered_json();
    v["total_pages"] = metadata.total_pages;
    v["app_version"] = metadata.app_version;
    v["crawl_config"] = metadata.crawl_config;
    return v;
}

}  // namespace sitelens::storage
