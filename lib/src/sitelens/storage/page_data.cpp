// Construction of page records, and the readers that look into their stored HTML.
#include "sitelens/storage/page_data.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "sitelens/json/json_writer.h"
#include "sitelens/utils/time.h"

namespace sitelens::storage {
namespace {

std::string header_object_text(const PageData::HeaderMap& headers) {
    // Built as an explicit object so that an empty map is written as {}; a default nlohmann value
    // would come out as null.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : headers) object[name] = value;
    return json::dump(object);
}

}  // namespace

// The strings come by value and are moved into the record, while the two header maps are only read
// and kept as JSON text. The id is not set here, since a row gets its id from the database on
// insert.
PageData PageData::create(std::string url, std::string html_content, const HeaderMap& request_headers,
                          const HeaderMap& response_headers, std::int32_t status_code, std::string crawl_config,
                          std::string app_version, std::optional<std::string> redirected_to,
                          std::optional<std::string> outgoing_links, std::optional<std::string> segment_name) {
    PageData page;
    page.url = std::move(url);
    page.html_content = std::move(html_content);
    page.request_headers = header_object_text(request_headers);
    page.response_headers = header_object_text(response_headers);
    page.status_code = status_code;
    // This is the moment the record is built. The store later sorts the pages of a session by this
    // text.
    page.crawl_timestamp = time::rfc3339_utc(std::chrono::system_clock::now());
    page.crawl_config = std::move(crawl_config);
    page.app_version = std::move(app_version);
    page.redirected_to = std::move(redirected_to);
    page.outgoing_links = std::move(outgoing_links);
    page.segment_name = std::move(segment_name);
    return page;
}

// TODO(html): parse html_content with sitelens::html once that layer exists.
std::optional<std::string> PageData::get_title() const { return std::nullopt; }
std::optional<std::string> PageData::get_description() const { return std::nullopt; }
std::optional<std::string> PageData::get_social_image() const { return std::nullopt; }

}  // namespace sitelens::storage
