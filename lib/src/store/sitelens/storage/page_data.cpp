// Construction of page records, and the readers that look into their stored HTML.
#include "sitelens/storage/page_data.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "sitelens/html/document.h"
#include "sitelens/json/json_writer.h"
#include "sitelens/utils/time.h"
#include "sitelens/utils/unicode.h"

namespace sitelens::storage {
namespace {

// Builds page records from fetch results and, on request, reads metadata back out of their HTML.
// create only stores what it is given, turning both header maps into JSON text. The three getters
// share no parsed state: each parses html_content again, picks the first matching element and
// passes its text through non_empty_trimmed, so a missing element and a blank one both come out as
// absent.
std::string header_object_text(const PageData::HeaderMap& headers) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : headers) object[name] = value;
    return json::dump(object);
}

// Returns an owned copy, because the trimmed view still points into the caller's text. Input of
// only white space, such as "  ", gives absent.
std::optional<std::string> non_empty_trimmed(std::string_view text) {
    const std::string_view trimmed = unicode::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The trimmed content attribute of the first element matching, when it has text.
std::optional<std::string> first_content(const html::Document& document, const html::Selector& selector) {
    // Only the first match is examined: if its content is missing or blank, a later matching
    // element is not tried.
    const auto element = document.select_first(selector);
    if (!element) return std::nullopt;
    const auto content = element->attr("content");
    if (!content) return std::nullopt;
    return non_empty_trimmed(*content);
}

}  // namespace

PageData PageData::create(std::string url, std::string html_content, const HeaderMap& request_headers,
                          const HeaderMap& response_headers, std::int32_t status_code, std::string crawl_config,
                          std::string app_version, std::optional<std::string> redirected_to,
                          std::optional<std::string> outgoing_links, std::optional<std::string> segment_name) {
    // id and crawl_session_id are left absent here.
    PageData page;
    page.url = std::move(url);
    page.html_content = std::move(html_content);
    page.request_headers = header_object_text(request_headers);
    page.response_headers = header_object_text(response_headers);
    page.status_code = status_code;
    page.crawl_timestamp = time::rfc3339_utc(std::chrono::system_clock::now());
    page.crawl_config = std::move(crawl_config);
    page.app_version = std::move(app_version);
    page.redirected_to = std::move(redirected_to);
    page.outgoing_links = std::move(outgoing_links);
    page.segment_name = std::move(segment_name);
    return page;
}

std::optional<std::string> PageData::get_title() const {
    // Parsed once on the first call and reused by later ones, unlike the document.
    static const auto TITLE = html::Selector::must_parse("title");
    // Element handles point into the document, which must outlive them.
    const auto document = html::Document::parse(html_content);
    const auto title = document.select_first(TITLE);
    if (!title) return std::nullopt;
    return non_empty_trimmed(title->text());
}

std::optional<std::string> PageData::get_description() const {
    static const auto DESCRIPTION = html::Selector::must_parse(R"(meta[name="description"])");
    // The temporary document lives until the end of this full expression, and first_content
    // returns its own string, so nothing dangles.
    return first_content(html::Document::parse(html_content), DESCRIPTION);
}

std::optional<std::string> PageData::get_social_image() const {
    static const auto OG_IMAGE = html::Selector::must_parse(R"(meta[property="og:image"])");
    static const auto TWITTER_IMAGE = html::Selector::must_parse(R"(meta[name="twitter:image"])");
    const auto document = html::Document::parse(html_content);
    // The fallback also covers an og:image that is present but blank: content " " there and
    // "a.png" in twitter:image gives "a.png".
    if (auto image = first_content(document, OG_IMAGE)) return image;
    return first_content(document, TWITTER_IMAGE);
}

}  // namespace sitelens::storage
