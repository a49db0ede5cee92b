// Small pure helpers the crawl engine and the reports share: the same-site test, the domain of a
// URL and its folder name, the readers of a fetcher's record, and lower-case hex digests.
// None of them fails loudly: a problem gives an absent value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sitelens/url/url.h"

namespace sitelens::crawler::crawler_state::utils {

struct PerformanceMetrics {
    std::optional<std::uint64_t> ttfb_ms;
    std::optional<std::uint64_t> total_load_time_ms;
    std::string content;
    std::optional<std::uint16_t> status_code;
    std::optional<std::string> location;
};

// True when the hosts are equal after dropping a leading "www." and ASCII lower-casing, or when
// the host is a subdomain of the base.
bool is_same_site(std::string_view host, std::string_view base_domain);

// Host of an absolute URL, with ":port" when the port is not the scheme's default.
std::optional<std::string> extract_domain(std::string_view url);
// The same of a URL parsed already.
std::optional<std::string> extract_domain(const url::Url& url);

// "." and ":" become "_".
std::string domain_to_folder_name(std::string_view domain);

std::optional<std::string> extract_raw_content(std::string_view fetch_record);

PerformanceMetrics extract_performance_metrics(std::string_view fetch_record);

std::string to_lower_hex(std::string_view bytes);
// Lower-case hex SHA-1 of the exact bytes (40 characters).
std::string sha1_hex(std::string_view bytes);

}  // namespace sitelens::crawler::crawler_state::utils
