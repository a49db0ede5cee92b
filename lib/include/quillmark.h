/*
 * quillmark.h: the C interface of libquillmark_lib.
 *
 * Conventions, for every export below unless its comment says otherwise:
 * - Text arguments are NUL-terminated UTF-8 and stay owned by the caller; the library copies what
 *   it keeps. A text that is not valid UTF-8 is refused: the call fails or changes nothing.
 * - A null handle or argument makes a setter do nothing and any other export return false, null
 *   or 0.
 * - Every returned char* is a new buffer; release it with free_string (or, for configuration
 *   getters, crawl_config_free_string; the two are interchangeable).
 * - No export lets an exception or fault escape into the caller.
 */
#ifndef QUILLMARK_H
#define QUILLMARK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(QM_BUILDING_LIB)
#define QM_EXPORT __attribute__((visibility("default")))
#else
#define QM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Crawl configuration ------------------------------------------------------------------ */

/* Opaque settings of one crawl. */
typedef struct CrawlConfig CrawlConfig;

/* A new configuration for the start URL with the process settings applied; owned by the caller
 * until crawl_free. Null when url is null or not valid UTF-8. */
QM_EXPORT CrawlConfig* crawl_config_new(const char* url);

/* Releases a configuration; null is ignored. */
QM_EXPORT void crawl_free(CrawlConfig* config);

/* Releases a string returned by a getter; null is ignored. Same as free_string. */
QM_EXPORT void crawl_config_free_string(char* s);

/* Text getters: a new copy (release with crawl_config_free_string); null for a null handle, an
 * unset optional field, or a text that holds NUL. */
QM_EXPORT char* crawl_config_get_url(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_locale(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_user_agent(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_device(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_audit_profile(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_anthropic_model(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_deepseek_model(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_openai_model(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_gemini_model(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_log_file(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_db_path(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_html_templates_dir(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_semantic_query(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_anthropic_prompt_file(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_deepseek_prompt_file(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_openai_prompt_file(const CrawlConfig* config);
QM_EXPORT char* crawl_config_get_gemini_prompt_file(const CrawlConfig* config);

/* Flag getters: false for a null handle. */
QM_EXPORT bool crawl_config_get_spa(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_is_sitemap(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_disable_external_links(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_ignore_robots(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_use_anthropic(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_use_deepseek(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_use_openai(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_use_gemini(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_enable_semantic_analysis(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_enable_tree_graph(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_enable_force_directed_graph(const CrawlConfig* config);
QM_EXPORT bool crawl_config_get_enable_word_cloud(const CrawlConfig* config);

/* Number getters: 0 for a null handle. The 32-bit getters return the low 32 bits. */
QM_EXPORT uint32_t crawl_config_get_concurrent_requests(const CrawlConfig* config);
QM_EXPORT uint32_t crawl_config_get_query_limit(const CrawlConfig* config);
QM_EXPORT uint64_t crawl_config_get_rate_limit(const CrawlConfig* config);
QM_EXPORT uint32_t crawl_config_get_segment_count(const CrawlConfig* config);

/* The page limit in a newly allocated cell that the caller frees with free(); null when the
 * limit is unset or the handle is null. */
QM_EXPORT size_t* crawl_config_get_max_pages(const CrawlConfig* config);

/* Text setters: null or invalid UTF-8 leaves the field as it was. */
QM_EXPORT void crawl_config_set_locale(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_user_agent(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_device(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_audit_profile(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_anthropic_model(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_deepseek_model(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_openai_model(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_gemini_model(CrawlConfig* config, const char* value);

/* Optional text setters: null unsets the field; invalid UTF-8 leaves it as it was; the empty
 * text is a set value. API keys have no getters. */
QM_EXPORT void crawl_config_set_log_file(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_db_path(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_semantic_query(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_anthropic_api_key(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_deepseek_api_key(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_openai_api_key(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_gemini_api_key(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_anthropic_prompt_file(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_deepseek_prompt_file(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_openai_prompt_file(CrawlConfig* config, const char* value);
QM_EXPORT void crawl_config_set_gemini_prompt_file(CrawlConfig* config, const char* value);

/* Stores the template directory (null unsets it) and applies it process-wide; a rejected
 * directory is still stored, and the reason goes to the log callback. */
QM_EXPORT void crawl_config_set_html_templates_dir(CrawlConfig* config, const char* value);

/* Flag setters: store value != 0. */
QM_EXPORT void crawl_config_set_spa(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_is_sitemap(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_disable_external_links(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_ignore_robots(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_use_anthropic(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_use_deepseek(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_use_openai(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_use_gemini(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_enable_semantic_analysis(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_enable_tree_graph(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_enable_force_directed_graph(CrawlConfig* config, int value);
QM_EXPORT void crawl_config_set_enable_word_cloud(CrawlConfig* config, int value);

/* Number setters. */
QM_EXPORT void crawl_config_set_concurrent_requests(CrawlConfig* config, uint32_t value);
QM_EXPORT void crawl_config_set_query_limit(CrawlConfig* config, uint32_t value);
QM_EXPORT void crawl_config_set_rate_limit(CrawlConfig* config, uint64_t milliseconds);

/* Null unsets the page limit; otherwise the pointed-to value becomes the limit. */
QM_EXPORT void crawl_config_set_max_pages(CrawlConfig* config, const size_t* value);

/* Appends a URL segment rule; nothing happens when any pointer is null. Invalid UTF-8 in the
 * texts is replaced by U+FFFD. */
QM_EXPORT void crawl_config_add_segment(CrawlConfig* config, const char* name, const char* rule);
QM_EXPORT void crawl_config_clear_segments(CrawlConfig* config);

/* ---- Process settings --------------------------------------------------------------------- */
/* Stored as environment variables that crawl_config_new reads; each affects configurations
 * created afterwards. Text setters return false for null or invalid UTF-8 and change nothing. */

QM_EXPORT bool set_db_path(const char* path);
QM_EXPORT bool set_device_type(const char* device);
QM_EXPORT bool set_user_agent(const char* user_agent);
QM_EXPORT bool set_locale(const char* locale);
QM_EXPORT bool set_anthropic_prompt(const char* prompt);
QM_EXPORT bool set_deepseek_prompt(const char* prompt);
QM_EXPORT bool set_gemini_prompt(const char* prompt);
QM_EXPORT bool set_openai_prompt(const char* prompt);
QM_EXPORT bool set_enabled_categories(const char* categories);
QM_EXPORT bool set_disabled_categories(const char* categories);

QM_EXPORT void set_concurrent_requests(uint32_t count);
QM_EXPORT void set_max_pages(uint32_t count);
QM_EXPORT void set_rate_limit(uint64_t milliseconds);
QM_EXPORT void set_enable_semantic_analysis(int enabled);

/* Codes 0..5: full, critical, core, standard, quick, custom; false for any other code. */
QM_EXPORT bool set_audit_profile(uint32_t profile_code);

/* Sets the report template override directory; a blank text clears it. False (with the reason
 * sent to the log callback) when the directory is rejected. */
QM_EXPORT bool set_html_templates_dir(const char* dir);

/* Opens the log file for appending (the empty text closes it). False, with the reason sent to
 * the log callback, when the file cannot be opened; the earlier file stays in use. */
QM_EXPORT bool set_log_file(const char* path);

/* Registers the callback that receives every keyed log text (null removes it). The callback runs
 * on the thread that logged, one call at a time; its argument is valid only during the call, and
 * it must not call back into the library's logging. */
QM_EXPORT void set_logging_callback(void (*callback)(const char* message));

QM_EXPORT void clear_all_config(void);
QM_EXPORT void clear_all_prompts(void);
QM_EXPORT void clear_anthropic_prompt(void);
QM_EXPORT void clear_deepseek_prompt(void);
QM_EXPORT void clear_gemini_prompt(void);
QM_EXPORT void clear_openai_prompt(void);
QM_EXPORT void clear_max_pages(void);
QM_EXPORT void clear_audit_profile_settings(void);

/* The library version ("26.11.9") in a new buffer; release it with free_string. */
QM_EXPORT char* get_version(void);

/* Number of analyzer categories a profile code 0..4 enables; -1 for any other code. */
QM_EXPORT int32_t get_enabled_category_count(uint32_t profile_code);

/* Releases a string returned by the library; null is ignored. */
QM_EXPORT void free_string(char* s);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARK_H */
