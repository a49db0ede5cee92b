// The crawl configuration's defaults and the environment reader, both driven by the settings table.
#include "crawl_config/crawl_config.h"

#include <charconv>

#include "sitelens/utils/env.h"
#include "sitelens/utils/utf8.h"

namespace crawl_config {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> setting(const char* name) {
    // Text that is set but not valid UTF-8 is treated like an unset variable, so the field keeps
    // its default.
    auto value = sitelens::env::get(name);
    if (!value || !sitelens::utf8::is_valid(*value)) return std::nullopt;
    return value;
}

// How a variable's text becomes a field; a value that does not read leaves the field as it was.
void take(std::string& field, const std::string& value) { field = value; }
void take(std::optional<std::string>& field, const std::string& value) { field = value; }
// Only the exact text "true" turns a flag on; "1" or "TRUE" stores false. Unlike the number
// overloads, this one assigns whatever the text is.
void take(bool& field, const std::string& value) { field = (value == "true"); }
void take(std::uint64_t& field, const std::string& value) {
    if (auto n = parse_unsigned(value)) field = *n;
}
void take(std::optional<std::uint64_t>& field, const std::string& value) {
    if (auto n = parse_unsigned(value)) field = *n;
}

template <class Field>
void read_variable(Field& field, const char* variable) {
    if (variable == nullptr) return;
    // The settings macro expands this template for every row, including the segments field, whose
    // vector type has no take overload. The requires test drops the call for such a field, so the
    // row still compiles.
    if constexpr (requires(const std::string& value) { take(field, value); }) {
        if (auto value = setting(variable)) take(field, *value);
    }
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(const std::string& text) {
    std::string_view digits(text);
    // std::from_chars accepts no leading "+", so one is removed here. A second one, as in "++5",
    // fails the digit check below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // With digits only left, what can still fail is the range: 18446744073709551616 is one too
    // large and gives nullopt instead of a wrapped value.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> setting_variables() {
    std::vector<std::string_view> names;
    for (const auto& row : detail::FIELD_VARIABLES) {
        if (row.variable != nullptr) names.emplace_back(row.variable);
    }
    return names;
}

CrawlConfig CrawlConfig::with_url(std::string url) {
    CrawlConfig config;
    config.url = std::move(url);
    return config;
}

CrawlConfig CrawlConfig::from_environment(std::string url) {
    CrawlConfig config = with_url(std::move(url));
// Each row becomes one call, such as read_variable(config.max_pages, "MAX_PAGES"). The url row
// names no variable, so the URL set above stays. RATE_LIMIT=100 replaces the default 50, while
// "1.5" leaves it.
#define QM_CRAWL_CONFIG_READ_VARIABLE(field, field_kind, field_default, variable, exports) \
    read_variable(config.field, variable);
    QM_CRAWL_CONFIG_SETTINGS(QM_CRAWL_CONFIG_READ_VARIABLE)
#undef QM_CRAWL_CONFIG_READ_VARIABLE
    return config;
}

}  // namespace crawl_config
