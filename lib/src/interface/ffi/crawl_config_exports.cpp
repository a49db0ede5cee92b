// C exports of the crawl configuration object: creation, release, getters and setters.
#include <cstdlib>

#include "crawl_config/crawl_config.h"
#include "ffi/boundary.h"
#include "quillmark.h"
#include "sitelens/log/log.h"
#include "sitelens/templates/template_registry.h"

struct CrawlConfig {
    crawl_config::CrawlConfig inner;
};

using ffi::guarded;
using ffi::guarded_void;
using ffi::text_arg;
using ffi::to_c_string;

extern "C" {

CrawlConfig* crawl_config_new(const char* url) {
    return guarded<CrawlConfig*>(nullptr, [&]() -> CrawlConfig* {
        auto text = text_arg(url);
        if (!text) return nullptr;
        return new CrawlConfig{crawl_config::CrawlConfig::from_environment(std::move(*text))};
    });
}

void crawl_free(CrawlConfig* config) { delete config; }

void crawl_config_free_string(char* s) { std::free(s); }

#define QM_TEXT_GETTER(field)                                                                 \
    char* crawl_config_get_##field(const CrawlConfig* config) {                                \
        return guarded<char*>(nullptr, [&]() -> char* {                                        \
            return config == nullptr ? nullptr : to_c_string(config->inner.field);             \
        });                                                                                    \
    }
#define QM_OPTIONAL_TEXT_GETTER(field)                                                        \
    char* crawl_config_get_##field(const CrawlConfig* config) {                                \
        return guarded<char*>(nullptr, [&]() -> char* {                                        \
            if (config == nullptr || !config->inner.field) return nullptr;                     \
            return to_c_string(*config->inner.field);                                          \
        });                                                                                    \
    }
#define QM_FLAG_GETTER(field) \
    bool crawl_config_get_##field(const CrawlConfig* config) { return config != nullptr && config->inner.field; }
#define QM_TEXT_SETTER(field)                                                                 \
    void crawl_config_set_##field(CrawlConfig* config, const char* value) {                    \
        guarded_void([&] {                                                                     \
            if (config == nullptr) return;                                                     \
            if (auto text = text_arg(value)) config->inner.field = std::move(*text);           \
        });                                                                                    \
    }
#define QM_OPTIONAL_TEXT_SETTER(field)                                                        \
    void crawl_config_set_##field(CrawlConfig* config, const char* value) {                    \
        guarded_void([&] {                                                                     \
            if (config == nullptr) return;                                                     \
            if (value == nullptr) {                                                            \
                config->inner.field.reset();                                                   \
            } else if (auto text = text_arg(value)) {                                          \
                config->inner.field = std::move(*text);                                        \
            }                                                                                  \
        });                                                                                    \
    }
#define QM_FLAG_SETTER(field) \
    void crawl_config_set_##field(CrawlConfig* config, int value) { if (config) config->inner.field = value != 0; }

QM_TEXT_GETTER(url)
QM_TEXT_GETTER(locale)
QM_TEXT_GETTER(user_agent)
QM_TEXT_GETTER(device)
QM_TEXT_GETTER(audit_profile)
QM_TEXT_GETTER(anthropic_model)
QM_TEXT_GETTER(deepseek_model)
QM_TEXT_GETTER(openai_model)
QM_TEXT_GETTER(gemini_model)

QM_OPTIONAL_TEXT_GETTER(log_file)
QM_OPTIONAL_TEXT_GETTER(db_path)
QM_OPTIONAL_TEXT_GETTER(html_templates_dir)
QM_OPTIONAL_TEXT_GETTER(semantic_query)
QM_OPTIONAL_TEXT_GETTER(anthropic_prompt_file)
QM_OPTIONAL_TEXT_GETTER(deepseek_prompt_file)
QM_OPTIONAL_TEXT_GETTER(openai_prompt_file)
QM_OPTIONAL_TEXT_GETTER(gemini_prompt_file)

QM_FLAG_GETTER(spa)
QM_FLAG_GETTER(is_sitemap)
QM_FLAG_GETTER(disable_external_links)
QM_FLAG_GETTER(ignore_robots)
QM_FLAG_GETTER(use_anthropic)
QM_FLAG_GETTER(use_deepseek)
QM_FLAG_GETTER(use_openai)
QM_FLAG_GETTER(use_gemini)
QM_FLAG_GETTER(enable_semantic_analysis)
QM_FLAG_GETTER(enable_tree_graph)
QM_FLAG_GETTER(enable_force_directed_graph)
QM_FLAG_GETTER(enable_word_cloud)

uint32_t crawl_config_get_concurrent_requests(const CrawlConfig* config) {
    return config == nullptr ? 0 : static_cast<uint32_t>(config->inner.concurrent_requests);
}
uint32_t crawl_config_get_query_limit(const CrawlConfig* config) {
    return config == nullptr ? 0 : static_cast<uint32_t>(config->inner.query_limit);
}
uint64_t crawl_config_get_rate_limit(const CrawlConfig* config) {
    return config == nullptr ? 0 : config->inner.rate_limit;
}
uint32_t crawl_config_get_segment_count(const CrawlConfig* config) {
    return config == nullptr ? 0 : static_cast<uint32_t>(config->inner.segments.size());
}

size_t* crawl_config_get_max_pages(const CrawlConfig* config) {
    if (config == nullptr || !config->inner.max_pages) return nullptr;
    auto* cell = static_cast<size_t*>(std::malloc(sizeof(size_t)));
    if (cell != nullptr) *cell = static_cast<size_t>(*config->inner.max_pages);
    return cell;
}

QM_TEXT_SETTER(locale)
QM_TEXT_SETTER(user_agent)
QM_TEXT_SETTER(device)
QM_TEXT_SETTER(audit_profile)
QM_TEXT_SETTER(anthropic_model)
QM_TEXT_SETTER(deepseek_model)
QM_TEXT_SETTER(openai_model)
QM_TEXT_SETTER(gemini_model)

QM_OPTIONAL_TEXT_SETTER(log_file)
QM_OPTIONAL_TEXT_SETTER(db_path)
QM_OPTIONAL_TEXT_SETTER(semantic_query)
QM_OPTIONAL_TEXT_SETTER(anthropic_api_key)
QM_OPTIONAL_TEXT_SETTER(deepseek_api_key)
QM_OPTIONAL_TEXT_SETTER(openai_api_key)
QM_OPTIONAL_TEXT_SETTER(gemini_api_key)
QM_OPTIONAL_TEXT_SETTER(anthropic_prompt_file)
QM_OPTIONAL_TEXT_SETTER(deepseek_prompt_file)
QM_OPTIONAL_TEXT_SETTER(openai_prompt_file)
QM_OPTIONAL_TEXT_SETTER(gemini_prompt_file)

void crawl_config_set_html_templates_dir(CrawlConfig* config, const char* value) {
    guarded_void([&] {
        if (config == nullptr) return;
        if (value == nullptr) {
            config->inner.html_templates_dir.reset();
            (void)sitelens::templates::set_template_dir(std::nullopt);
            return;
        }
        auto text = text_arg(value);
        if (!text) return;
        config->inner.html_templates_dir = *text;
        if (auto applied = sitelens::templates::set_template_dir(*text); !applied)
            sitelens::log::invoke_callback(applied.error().display());
    });
}

QM_FLAG_SETTER(spa)
QM_FLAG_SETTER(is_sitemap)
QM_FLAG_SETTER(disable_external_links)
QM_FLAG_SETTER(ignore_robots)
QM_FLAG_SETTER(use_anthropic)
QM_FLAG_SETTER(use_deepseek)
QM_FLAG_SETTER(use_openai)
QM_FLAG_SETTER(use_gemini)
QM_FLAG_SETTER(enable_semantic_analysis)
QM_FLAG_SETTER(enable_tree_graph)
QM_FLAG_SETTER(enable_force_directed_graph)
QM_FLAG_SETTER(enable_word_cloud)

void crawl_config_set_concurrent_requests(CrawlConfig* config, uint32_t value) {
    if (config != nullptr) config->inner.concurrent_requests = value;
}
void crawl_config_set_query_limit(CrawlConfig* config, uint32_t value) {
    if (config != nullptr) config->inner.query_limit = value;
}
void crawl_config_set_rate_limit(CrawlConfig* config, uint64_t milliseconds) {
    if (config != nullptr) config->inner.rate_limit = milliseconds;
}

void crawl_config_set_max_pages(CrawlConfig* config, const size_t* value) {
    if (config == nullptr) return;
    if (value == nullptr)
        config->inner.max_pages.reset();
    else
        config->inner.max_pages = static_cast<std::uint64_t>(*value);
}

void crawl_config_add_segment(CrawlConfig* config, const char* name, const char* rule) {
    guarded_void([&] {
        if (config == nullptr || name == nullptr || rule == nullptr) return;
        config->inner.segments.push_back(
            {sitelens::utf8::decode_lossy(name), sitelens::utf8::decode_lossy(rule)});
    });
}

void crawl_config_clear_segments(CrawlConfig* config) {
    if (config != nullptr) config->inner.segments.clear();
}

}  // extern "C"

namespace ffi {
// The C++ configuration behind a handle, for the exports that hand it to the crawl.
const crawl_config::CrawlConfig* config_of(const CrawlConfig* handle) {
    return handle == nullptr ? nullptr : &handle->inner;
}
}  // namespace ffi
