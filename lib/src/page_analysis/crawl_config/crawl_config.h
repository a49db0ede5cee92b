// Every setting of one crawl. Hosts see it only as an opaque handle; the crawl works on a copy.
// The settings are one table (QM_CRAWL_CONFIG_SETTINGS): it declares each field with its default,
// names the environment variable a new configuration takes the field from, and says which C
// getter and setter the field has. The struct, the environment reader and the C exports
// (ffi/crawl_config_exports.cpp) are all generated from it, so a setting is added in one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark_version.h"

namespace crawl_config {

struct SegmentRule {
    std::string name;
    std::string rule;
};

inline constexpr const char* DEFAULT_USER_AGENT = "quillmark v" QM_VERSION;

// The kinds of setting: each gives the field's C++ type; the exports give each kind its C types.
namespace kind {
struct Text {  // char* / const char*; invalid UTF-8 refused
    using type = std::string;
};
struct OptionalText {  // as Text, and null unsets
    using type = std::optional<std::string>;
};
struct Flag {  // bool / int
    using type = bool;
};
struct Count {  // uint32_t both ways: the getter gives the low 32 bits
    using type = std::uint64_t;
};
struct Milliseconds {  // uint64_t both ways
    using type = std::uint64_t;
};
struct PageLimit {  // size_t* (malloc'd, null when unset) / const size_t* (null unsets)
    using type = std::optional<std::uint64_t>;
};
struct OptionalCount {
    using type = std::optional<std::uint64_t>;
};
struct Segments {  // its own exports: crawl_config_add_segment, _clear_segments, _get_segment_count
    using type = std::vector<SegmentRule>;
};
}  // namespace kind

// One row per field, in declaration order:
//   field, kind, default, environment variable read by crawl_config_new (nullptr: none),
//   C exports: GET_SET, GET or SET (crawl_config_get_/set_ + field), or NONE.
// crawl_config_set_html_templates_dir is written by hand: it also applies the directory.
// clang-format off
#define QM_CRAWL_CONFIG_SETTINGS(X)                                                                         \
    X(url,                         Text,          "",                       nullptr,                    GET)     \
    X(max_pages,                   PageLimit,     std::nullopt,             "MAX_PAGES",                GET_SET) \
    X(log_file,                    OptionalText,  std::nullopt,             "LOG_FILE",                 GET_SET) \
    X(concurrent_requests,         Count,         20,                       "CONCURRENT_REQUESTS",      GET_SET) \
    X(rate_limit,                  Milliseconds,  50,                       "RATE_LIMIT",               GET_SET) \
    X(spa,                         Flag,          false,                    nullptr,                    GET_SET) \
    X(is_sitemap,                  Flag,          false,                    nullptr,                    GET_SET) \
    X(disable_external_links,      Flag,          false,                    nullptr,                    GET_SET) \
    X(ignore_robots,               Flag,          false,                    nullptr,                    GET_SET) \
    X(locale,                      Text,          "en",                     "LOCALE",                   GET_SET) \
    X(use_anthropic,               Flag,          false,                    nullptr,                    GET_SET) \
    X(anthropic_api_key,           OptionalText,  std::nullopt,             nullptr,                    SET)     \
    X(anthropic_model,             Text,          "claude-haiku-4-5",       nullptr,                    GET_SET) \
    X(anthropic_prompt_file,       OptionalText,  std::nullopt,             nullptr,                    GET_SET) \
    X(anthropic_base_url,          OptionalText,  std::nullopt,             nullptr,                    NONE)    \
    X(use_deepseek,                Flag,          false,                    nullptr,                    GET_SET) \
    X(deepseek_api_key,            OptionalText,  std::nullopt,             nullptr,                    SET)     \
    X(deepseek_model,              Text,          "deepseek-flash",         nullptr,                    GET_SET) \
    X(deepseek_prompt_file,        OptionalText,  std::nullopt,             nullptr,                    GET_SET) \
    X(deepseek_base_url,           OptionalText,  std::nullopt,             nullptr,                    NONE)    \
    X(use_openai,                  Flag,          false,                    nullptr,                    GET_SET) \
    X(openai_api_key,              OptionalText,  std::nullopt,             nullptr,                    SET)     \
    X(openai_model,                Text,          "gpt-5.6-luna",           nullptr,                    GET_SET) \
    X(openai_prompt_file,          OptionalText,  std::nullopt,             nullptr,                    GET_SET) \
    X(openai_base_url,             OptionalText,  std::nullopt,             nullptr,                    NONE)    \
    X(use_gemini,                  Flag,          false,                    nullptr,                    GET_SET) \
    X(gemini_api_key,              OptionalText,  std::nullopt,             nullptr,                    SET)     \
    X(gemini_model,                Text,          "gemini-3.5-flash-lite",  nullptr,                    GET_SET) \
    X(gemini_prompt_file,          OptionalText,  std::nullopt,             nullptr,                    GET_SET) \
    X(gemini_base_url,             OptionalText,  std::nullopt,             nullptr,                    NONE)    \
    X(user_agent,                  Text,          DEFAULT_USER_AGENT,       "USER_AGENT",               GET_SET) \
    X(html_templates_dir,          OptionalText,  std::nullopt,             "HTML_TEMPLATES_DIR",       GET)     \
    X(device,                      Text,          "auto",                   "DEVICE_TYPE",              GET_SET) \
    X(audit_profile,               Text,          "full",                   nullptr,                    GET_SET) \
    X(db_path,                     OptionalText,  std::string("crawl.db"),  "DB_PATH",                  GET_SET) \
    X(enable_semantic_analysis,    Flag,          false,                    "ENABLE_SEMANTIC_ANALYSIS", GET_SET) \
    X(semantic_query,              OptionalText,  std::nullopt,             nullptr,                    GET_SET) \
    X(model_path,                  OptionalText,  std::nullopt,             nullptr,                    NONE)    \
    X(query_limit,                 Count,         10,                       nullptr,                    GET_SET) \
    X(segments,                    Segments,      {},                       nullptr,                    NONE)    \
    X(enable_force_directed_graph, Flag,          false,                    nullptr,                    GET_SET) \
    X(enable_tree_graph,           Flag,          false,                    nullptr,                    GET_SET) \
    X(enable_word_cloud,           Flag,          false,                    nullptr,                    GET_SET) \
    X(crux_api_key,                OptionalText,  std::nullopt,             nullptr,                    NONE)    \
    X(crux_endpoint,               OptionalText,  std::nullopt,             nullptr,                    NONE)    \
    X(enable_net_guard,            Flag,          false,                    nullptr,                    NONE)    \
    X(field_data_limit,            OptionalCount, std::nullopt,             nullptr,                    NONE)
// clang-format on

#define QM_CRAWL_CONFIG_DECLARE_FIELD(field, field_kind, field_default, variable, exports) \
    kind::field_kind::type field = field_default;

struct CrawlConfig {
    QM_CRAWL_CONFIG_SETTINGS(QM_CRAWL_CONFIG_DECLARE_FIELD)

    static CrawlConfig with_url(std::string url);

    // A new configuration for `url` with the process settings (environment variables) applied.
    // The template directory it names is applied to the reports by crawl_config_new.
    static CrawlConfig from_environment(std::string url);
};

#undef QM_CRAWL_CONFIG_DECLARE_FIELD

namespace detail {
struct FieldVariable {
    std::string_view field;
    const char* variable;
};
#define QM_CRAWL_CONFIG_FIELD_VARIABLE(field, field_kind, field_default, variable, exports) \
    FieldVariable{#field, variable},
inline constexpr FieldVariable FIELD_VARIABLES[] = {QM_CRAWL_CONFIG_SETTINGS(QM_CRAWL_CONFIG_FIELD_VARIABLE)};
#undef QM_CRAWL_CONFIG_FIELD_VARIABLE
}  // namespace detail

// The environment variable the table names for `field`; a field without one does not compile.
consteval const char* variable_of(std::string_view field) {
    for (const auto& row : detail::FIELD_VARIABLES) {
        if (row.field == field && row.variable != nullptr) return row.variable;
    }
    throw "this setting has no environment variable";
}

// Every variable of the table, in table order: what clearing the process settings removes.
std::vector<std::string_view> setting_variables();

// An unsigned decimal: an optional single "+", one or more ASCII digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned(const std::string& text);

}  // namespace crawl_config
