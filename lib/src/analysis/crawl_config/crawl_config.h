// Every setting of one crawl. Hosts see it only as an opaque handle; the crawl works on a copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crawl_config {

struct SegmentRule {
    std::string name;
    std::string rule;
};

inline constexpr const char* DEFAULT_USER_AGENT = "quillmark v26.11.9";

struct CrawlConfig {
    std::string url;
    std::optional<std::uint64_t> max_pages;
    std::optional<std::string> log_file;
    std::uint64_t concurrent_requests = 20;
    std::uint64_t rate_limit = 50;  // milliseconds
    bool spa = false;
    bool is_sitemap = false;
    bool disable_external_links = false;
    bool ignore_robots = false;
    std::string locale = "en";
    bool use_anthropic = false;
    std::optional<std::string> anthropic_api_key;
    std::string anthropic_model = "claude-haiku-4-5";
    std::optional<std::string> anthropic_prompt_file;
    bool use_deepseek = false;
    std::optional<std::string> deepseek_api_key;
    std::string deepseek_model = "deepseek-flash";
    std::optional<std::string> deepseek_prompt_file;
    bool use_openai = false;
    std::optional<std::string> openai_api_key;
    std::string openai_model = "gpt-5.6-luna";
    std::optional<std::string> openai_prompt_file;
    bool use_gemini = false;
    std::optional<std::string> gemini_api_key;
    std::string gemini_model = "gemini-3.5-flash-lite";
    std::optional<std::string> gemini_prompt_file;
    std::string user_agent = DEFAULT_USER_AGENT;
    std::optional<std::string> html_templates_dir;
    std::string device = "auto";
    std::string audit_profile = "full";
    std::optional<std::string> db_path = std::string("crawl.db");
    bool enable_semantic_analysis = false;
    std::optional<std::string> semantic_query;
    std::optional<std::string> model_path;
    std::uint64_t query_limit = 10;
    std::vector<SegmentRule> segments;
    bool enable_force_directed_graph = false;
    bool enable_tree_graph = false;
    bool enable_word_cloud = false;
    std::optional<std::string> crux_api_key;
    bool enable_net_guard = false;
    std::optional<std::uint64_t> field_data_limit;

    static CrawlConfig with_url(std::string url);

    // A new configuration for `url` with the process settings (environment variables) applied.
    static CrawlConfig from_environment(std::string url);
};

// An unsigned decimal: an optional single "+", one or more ASCII digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_unsigned(const std::string& text);

}  // namespace crawl_config
