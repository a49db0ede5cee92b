/*
 * Decides whether two hosts belong to one site, turns URLs into domain keys and folder names,
 * unpacks fetch records and computes hex digests. A fetch record is a JSON object that wraps a
 * page body with facts such as timings and status. Its readers first make a cheap text test, then
 * parse without exceptions, then check each member's type, so an ordinary page body falls through
 * instead of failing. The functions share no state and can be called in any order.
 */
#include "sitelens/crawl_utils/crawl_utils.h"

#include <array>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "sitelens/url/url.h"
#include "sitelens/utils/ascii.h"

namespace sitelens::crawler::crawler_state::utils {
namespace {

std::string site_form(std::string_view host) {
    if (host.substr(0, 4) == "www.") host.remove_prefix(4);
    return ascii::to_lower(host);
}

// The quick test that keeps page bodies from being parsed as JSON: a fetch record is an object
// and names the key.
bool looks_like_record(std::string_view text, std::string_view quoted_key) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos || text[first] != '{') return false;
    // The key may also occur inside some string value, so a hit only permits the parse; callers
    // still look the member up.
    return text.find(quoted_key) != std::string_view::npos;
}

std::optional<nlohmann::json> parse_object(std::string_view text) {
    // The last argument turns exceptions off: malformed text yields a discarded value, reported
    // here as none.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Accepts whole, non-negative numbers only: 120 is returned, while -5, 12.5 and "120" in quotes
// all give none.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

// The dot test keeps lookalike names out. With base "example.com" (11 characters),
// "blog.example.com" has a dot at index 16 - 11 - 1 = 4 and matches; "myexample.com" has "y" at
// index 1 and does not. It works one way: a base that is a subdomain of the host does not match.
bool is_same_site(std::string_view host, std::string_view base_domain) {
    const std::string h = site_form(host);
    const std::string b = site_form(base_domain);
    if (h == b) return true;
    return h.size() > b.size() + 1 && h.compare(h.size() - b.size(), b.size(), b) == 0 &&
           h[h.size() - b.size() - 1] == '.';
}

std::optional<std::string> extract_domain(std::string_view text) {
    const auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    return extract_domain(*parsed);
}

std::optional<std::string> extract_domain(const url::Url& parsed) {
    const auto host = parsed.host_str();
    if (!host || host->empty()) return std::nullopt;
    // Parsing drops a default port, so any port left is explicit and not the default.
    if (const auto port = parsed.port()) return std::string(*host) + ":" + std::to_string(*port);
    return std::string(*host);
}

// "example.com:8080" becomes "example_com_8080"; the domain cannot be recovered from the name.
std::string domain_to_folder_name(std::string_view domain) {
    std::string out(domain);
    for (char& c : out)
        if (c == '.' || c == ':') c = '_';
    return out;
}

std::optional<std::string> extract_raw_content(std::string_view fetch_record) {
    if (!looks_like_record(fetch_record, "\"__raw_content\"")) return std::nullopt;
    const auto record = parse_object(fetch_record);
    if (!record || !record->is_object()) return std::nullopt;
    const auto it = record->find("__raw_content");
    if (it == record->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The time-to-first-byte key decides what counts as a record. Text without it, or that does not
// parse, becomes the content unchanged, with the other fields left at their defaults.
PerformanceMetrics extract_performance_metrics(std::string_view fetch_record) {
    PerformanceMetrics metrics;
    std::optional<nlohmann::json> record;
    if (looks_like_record(fetch_record, "\"__ttfb_millis\"")) record = parse_object(fetch_record);
    if (!record) {
        metrics.content = std::string(fetch_record);
        return metrics;
    }
    metrics.ttfb_ms = unsigned_member(*record, "__ttfb_millis");
    metrics.total_load_time_ms = unsigned_member(*record, "__total_load_time_millis");
    if (const auto status = unsigned_member(*record, "__status_code"))
        metrics.status_code = static_cast<std::uint16_t>(*status);
    // A record whose content member is absent or not a string falls back to the whole record text.
    const auto content = record->is_object() ? record->find("__content") : record->end();
    metrics.content = (record->is_object() && content != record->end() && content->is_string())
                          ? content->get<std::string>()
                          : std::string(fetch_record);
    if (record->is_object()) {
        const auto location = record->find("__location");
        if (location != record->end() && location->is_string()) metrics.location = location->get<std::string>();
    }
    return metrics;
}

std::string to_lower_hex(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xC5 would be negative and index before the table;
        // as unsigned it gives "c5", high half first.
        const auto b = static_cast<unsigned char>(ch);
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
    }
    return out;
}

// A SHA-1 digest is 20 bytes, so success gives 40 digits. The buffer is sized for the largest
// digest, hence the returned length. An empty result means hashing failed, not that the input was
// empty.
std::string sha1_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) return {};
    return to_lower_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace sitelens::crawler::crawler_state::utils
