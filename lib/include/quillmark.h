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

/* Runs one whole crawl for the configuration and returns when its session is finished. Blocks the
 * calling thread; the outcome is reported only through logging (log file, log callback, standard
 * error for failures). The configuration is not changed; calls from several threads run
 * independent crawls. The new session is the newest one in the session list. */
QM_EXPORT void crawl(CrawlConfig* config);

/* True when url can start a crawl as crawl reads it: an http or https URL with a host (without a
 * host a crawl fails with "Invalid URL"; only http and https are fetched), at most 8,192 bytes
 * long unless it ends in ".xml" (a crawl from a longer URL stores nothing: servers refuse it;
 * a URL ending in ".xml" starts a sitemap crawl, which reads its start URL whatever its length).
 * Nothing is fetched, created or stored. Only the URL is known here: a crawl set to sitemap mode
 * with crawl_config_set_is_sitemap reads a longer start URL too, and refuses a URL for its scheme
 * and host alone, so for it ask about the URL cut before its path ("https://host:8080/"). The
 * headless-browser crawl also starts from file: URLs, which answer false here. False for a null
 * or non-UTF-8 url. */
QM_EXPORT bool crawl_url_is_valid(const char* url);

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

/* ---- Reports and stored sessions ---------------------------------------------------------- */
/* db_path names a crawl database file. Every report call on a path where no file exists fails
 * with its not-found result (as for an unknown session, or a store without sessions for the
 * "latest" calls) and creates nothing; listing sessions there creates an empty store. Session ids
 * are the text ids that list_all_crawls_ffi returns ("crawl_session_id").
 *
 * Report type codes: 0 JSON, 1 JSON Lines, 2 XML, 3 CSV, 4 flat CSV, 5 HTML report folder,
 * 6 one JSON file per page, 7 site graph page, 8 topic-cluster page, 9 broken-links CSV,
 * 10 JSON Lines summary. Exports marked "codes 0..9" refuse 10. Codes are read as unsigned 32-bit
 * values, so a negative code is out of range; an out-of-range code fails before any work. A
 * search-snippet session is written as JSON or CSV only. The topic-cluster page uses the page
 * vectors of the asked session and fails when it has none. The graph pages load D3 from a CDN,
 * pinned to one release with a subresource-integrity hash. The HTML report folder (code 5) holds a
 * summary page and one page per crawled page, after the visualisation data files its session's
 * stored settings ask for.
 *
 * CSV reports (codes 3, 4, 9) quote a field only when it holds a comma, a double quote or a line
 * feed. They keep crawled text exactly, so a cell may start with "=", "+", "-", "@", TAB or CR,
 * which a spreadsheet may run as a formula; generate_output_with_csv_guard turns on a guard that
 * puts "'" before such text cells (numbers are left alone). The guard is off everywhere else.
 *
 * output_path is a file or folder path. An existing folder, or a path ending in "/", gets a name
 * made of the site's domain (dots and colons as "_"), or the session id when the session has no
 * start URL, and the type's suffix (".json", ".jsonl", "_summary.jsonl", ".xml", ".csv",
 * "_flat.csv", "_sitemap.html", "_topic_cluster.html", "_broken_links.csv"; none for the two
 * folder types). Any other path is written as given; its folder must exist.
 *
 * The report exports return true when the report was written and false for a null or non-UTF-8
 * argument, an out-of-range code, an unknown session or any failure of the store or the file
 * system. Files written before a failure stay. */

/* Writes the report of a session; codes 0..10. Failures are not reported. */
QM_EXPORT bool generate_output(const char* db_path, const char* session_id, uint32_t output_type,
                               const char* output_path);

/* As generate_output, with options for the JSON Lines reports: include_ngrams != 0 keeps the
 * n-gram tables; min_severity 0..3 (low, medium, high, critical) drops findings ranked below it,
 * any other value keeps all; include_summary != 0 starts the report with the site summary line. */
QM_EXPORT bool generate_output_with_options(const char* db_path, const char* session_id, uint32_t output_type,
                                            const char* output_path, int include_ngrams, int min_severity,
                                            int include_summary);

/* As generate_output (codes 0..10); guard_csv_formulas != 0 turns on the CSV formula guard
 * described above, which only the three CSV reports read. */
QM_EXPORT bool generate_output_with_csv_guard(const char* db_path, const char* session_id, uint32_t output_type,
                                              const char* output_path, int guard_csv_formulas);

/* Writes the report of the session with the newest start time; codes 0..10. False also when the
 * store holds no session. */
QM_EXPORT bool generate_output_from_latest(const char* db_path, int32_t output_type, const char* output_path);
QM_EXPORT bool generate_output_from_latest_with_options(const char* db_path, uint32_t output_type,
                                                        const char* output_path, int include_ngrams,
                                                        int min_severity, int include_summary);

/* As generate_output with codes 0..9; when the report fails, "Export error: <reason>" goes to the
 * log file (at ERROR) and to the log callback. */
QM_EXPORT bool export_crawl_by_id_ffi(const char* db_path, const char* session_id, int32_t output_type,
                                      const char* output_path);

/* Writes a single-file report into the open descriptor fd, which stays the caller's: it is never
 * closed or kept. Codes 0..9; the two folder types are refused. False for a negative fd. When the
 * report fails, "Error generating output to FD: <reason>" is printed on standard error. A reader
 * that closed its end of a pipe makes the call fail; it never raises SIGPIPE in the host. */
QM_EXPORT bool generate_output_to_fd(const char* db_path, const char* session_id, uint32_t output_type, int fd);

/* generate_output_from_latest with a fixed code: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 in this order. */
QM_EXPORT bool export_to_json(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_jsonl(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_xml(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_csv(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_csv_flat(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_html_folder(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_json_files(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_sitemap(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_topic_cluster(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_broken_links(const char* db_path, const char* output_path);
QM_EXPORT bool export_to_jsonl_summary(const char* db_path, const char* output_path);

/* The path a report of this session and type (codes 0..9) would be written to, without writing
 * it; release with free_string. Null for a bad argument or code, a store that cannot be opened or
 * read, or a session id that would have to become part of a file name without the shape of one
 * (hex start time, "-", six hex digits). For the HTML report folder, when the folder name is
 * taken the answer carries the current Unix seconds, so it can differ from call to call. */
QM_EXPORT char* resolve_export_path_ffi(const char* db_path, const char* session_id, int32_t output_type,
                                        const char* output_path);

/* Every stored session, newest start time first, as a compact JSON array of objects with "id",
 * "crawl_session_id", "start_url", "start_time", "end_time", "total_pages", "app_version" and
 * "crawl_config" (the stored settings as a string); "[]" for an empty or new store. A session
 * without an end time (its crawl still runs, or its process ended without finishing it) has as
 * "total_pages" the pages it has stored with their analysis so far. Release with free_string.
 * Null for a bad argument or a store that cannot be opened or read. */
QM_EXPORT char* list_all_crawls_ffi(const char* db_path);

/* Deletes a session's row, pages and analyzer outputs together (all or nothing). True also when
 * the session does not exist; false for a bad argument or a store failure. */
QM_EXPORT bool delete_crawl_session_ffi(const char* db_path, const char* session_id);

/* ---- Natural-language commands and questions --------------------------------------------- */

/* Interprets one free-text command (English) as a compact JSON object: "intent", "confidence",
 * "confidence_band", "best_anchor", "extracted", "suggested_cli_args", "requires_confirmation",
 * "note", "rationale", "conflict". Changes no setting. Text that names no known command gives the
 * intent "unknown". Release with free_string. Null when text is null or not valid UTF-8. */
QM_EXPORT char* interpret_nl_command_ffi(const char* text);

/* Answers one English question about the crawls stored in the database at db_path ("how many
 * pages did we crawl", "top 5 slowest ttfb pages", "list of pages that are not about pricing") as
 * a compact JSON object with "metric", "query", "sql", "page_filter", "filters", "retrieval",
 * "value" and "context" (keys in ascending order); per-page counts are of session_id's pages, and
 * session_id also keys the question's context memory ("remember context", "reset context").
 * The database is only read: a path where no database exists is an error, and nothing is created
 * or written. On failure the result is the object {"error":true,"message":<reason>,"query":<question>}
 * (this form, with "message", is the one the question-answering rules specify; keys ascending).
 * Release with free_string. Null only when an argument is null or not valid UTF-8. */
QM_EXPORT char* query_crawl_metrics_nl_ffi(const char* db_path, const char* session_id, const char* question);

/* As query_crawl_metrics_nl_ffi; explain != 0 adds the "explain" member (detected intent, slots,
 * chosen plan, filters applied, whether a fallback path was used). */
QM_EXPORT char* query_crawl_metrics_nl_ffi_with_options(const char* db_path, const char* session_id,
                                                        const char* question, int explain);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARK_H */
