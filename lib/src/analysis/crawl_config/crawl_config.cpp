/*
 * Builds a crawl configuration from the struct's defaults, a URL and environment variables. Each
 * variable passes through one helper that treats invalid UTF-8 like an unset variable, so the
 * default stays. Numeric settings then go through a strict decimal parser, and text it rejects
 * also leaves the default in place. The template directory is additionally handed to the template
 * registry while the configuration is being built.
 */
#include "crawl_config/crawl_config.h"

#include <charconv>

#include "sitelens/log/log.h"
#include "sitelens/templates/template_registry.h"
#include "sitelens/utils/env.h"
#include "sitelens/utils/utf8.h"

namespace crawl_config {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> setting(const char* name) {
    auto value = sitelens::env::get(name);
    if (!value || !sitelens::utf8::is_valid(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(const std::string& text) {
    std::string_view digits(text);
    // Only one sign is dropped: "+20" gives 20, while "++20" fails on the second "+" in the digit
    // check.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits are already checked, so this catches overflow: 18446744073709551616, one above
    // the maximum, yields nullopt.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

CrawlConfig CrawlConfig::with_url(std::string url) {
    CrawlConfig config;
    config.url = std::move(url);
    return config;
}

CrawlConfig CrawlConfig::from_environment(std::string url) {
    CrawlConfig config = with_url(std::move(url));
    if (auto v = setting("DB_PATH")) config.db_path = *v;
    if (auto v = setting("LOG_FILE")) config.log_file = *v;
    if (auto v = setting("HTML_TEMPLATES_DIR")) config.html_templates_dir = *v;
    // Runs even when the variable is unset, passing nullopt on. A failure is only reported through
    // the log callback, and the configuration keeps the directory.
    if (auto applied = sitelens::templates::set_template_dir(config.html_templates_dir); !applied)
        sitelens::log::invoke_callback(applied.error().display());
    // Only the exact text "true" enables this; "TRUE" or "1" gives false.
    if (auto v = setting("ENABLE_SEMANTIC_ANALYSIS")) config.enable_semantic_analysis = (*v == "true");
    if (auto v = setting("CONCURRENT_REQUESTS"))
        if (auto n = parse_unsigned(*v)) config.concurrent_requests = *n;
    if (auto v = setting("RATE_LIMIT"))
        if (auto n = parse_unsigned(*v)) config.rate_limit = *n;
    if (auto v = setting("MAX_PAGES"))
        if (auto n = parse_unsigned(*v)) config.max_pages = *n;
    if (auto v = setting("DEVICE_TYPE")) config.device = *v;
    if (auto v = setting("USER_AGENT")) config.user_agent = *v;
    if (auto v = setting("LOCALE")) config.locale = *v;
    return config;
}

}  // namespace crawl_config
