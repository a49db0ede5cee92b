/* A host written in plain C that sees only quillmark.h: configurations, process settings, the log
 * callback, the version and the session and report exports behave as a host expects. Exits
 * non-zero on the first failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillmark.h"

/* CHECK adds to this and carries on, so one run reports each failed check; main turns the count
   into the exit status. */
static int failures = 0;
static char last_message[4096];
static int messages = 0;

/* Keeps only the latest message. At most 4095 bytes are copied into a buffer that starts zeroed,
   so its last byte stays a terminator. */
static void on_log(const char* message) {
    strncpy(last_message, message, sizeof last_message - 1);
    ++messages;
}

/* The do/while wrapper makes the macro a single statement that is fine after an if. The condition
   is evaluated once, which matters because several checks make the very call whose effect they
   test. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* A literal rather than a variable, so that remove_store can join suffixes to it at compile time. */
#define STORE "qm_c_interface_check.db"

/* SQLite can leave -wal and -shm files beside the database. Results are ignored, as a file that
   does not exist is no problem here. */
static void remove_store(void) {
    remove(STORE);
    remove(STORE "-wal");
    remove(STORE "-shm");
}

/* Takes ownership of s: the text is compared first and then handed back to the library, so callers
   must not use it again. A null s counts as a mismatch. */
static int text_is(char* s, const char* expected) {
    int same = s != NULL && strcmp(s, expected) == 0;
    crawl_config_free_string(s);
    return same;
}

int main(void) {
    CrawlConfig* config;
    size_t limit = 25;
    size_t* got_limit;
    char* version;

    clear_all_config();
    config = crawl_config_new("https://example.com/");
    CHECK(config != NULL);
    CHECK(text_is(crawl_config_get_url(config), "https://example.com/"));
    CHECK(text_is(crawl_config_get_db_path(config), "crawl.db"));
    CHECK(text_is(crawl_config_get_user_agent(config), "quillmark v26.11.9"));
    CHECK(crawl_config_get_concurrent_requests(config) == 20);
    CHECK(crawl_config_get_rate_limit(config) == 50);
    /* An unset limit reads as null, which keeps it apart from a limit of 0, checked further down. */
    CHECK(crawl_config_get_max_pages(config) == NULL);

    crawl_config_set_rate_limit(config, 250);
    crawl_config_set_spa(config, 7);
    crawl_config_set_max_pages(config, &limit);
    crawl_config_set_db_path(config, NULL);
    crawl_config_add_segment(config, "blog", "^/blog/");
    CHECK(crawl_config_get_rate_limit(config) == 250);
    CHECK(crawl_config_get_spa(config));
    /* The getter hands out allocated memory that the host releases with free, not with a library
       call. */
    got_limit = crawl_config_get_max_pages(config);
    CHECK(got_limit != NULL && *got_limit == 25);
    free(got_limit);
    CHECK(crawl_config_get_db_path(config) == NULL);
    CHECK(crawl_config_get_segment_count(config) == 1);
    crawl_free(config);

    /* A start URL is checked as the crawl reads it, before anything is made for a crawl. */
    CHECK(crawl_url_is_valid("https://example.com/"));
    CHECK(!crawl_url_is_valid("http://127.0.0.1:99999/"));
    CHECK(!crawl_url_is_valid("ftp://example.com/"));
    {
        /* Longer than servers accept: refused, unless it names a sitemap. */
        char long_url[9001];
        memset(long_url, 'a', sizeof long_url - 1);
        long_url[sizeof long_url - 1] = '\0';
        /* The buffer holds 9000 characters and a terminator. The 20 characters of the origin
           overwrite the first a's without a terminator of their own, so the length stays 9000. */
        memcpy(long_url, "https://example.com/", 20);
        CHECK(!crawl_url_is_valid(long_url));
        /* Overwrites characters 8996 to 8999 and leaves the terminator at 9000, so the length is
           the same and only the ending differs from the refused URL. */
        memcpy(long_url + sizeof long_url - 5, ".xml", 4);
        CHECK(crawl_url_is_valid(long_url));
    }

    /* Process settings reach configurations created afterwards. */
    CHECK(set_db_path("other.db"));
    set_max_pages(0);
    CHECK(!set_audit_profile(6));
    CHECK(set_user_agent(NULL) == false);
    config = crawl_config_new("https://example.com/");
    CHECK(text_is(crawl_config_get_db_path(config), "other.db"));
    got_limit = crawl_config_get_max_pages(config);
    CHECK(got_limit != NULL && *got_limit == 0);
    free(got_limit);
    crawl_free(config);
    clear_all_config();

    /* The log callback receives the reason a log file cannot be opened. */
    set_logging_callback(on_log);
    CHECK(!set_log_file("/nonexistent-dir/quillmark.log"));
    CHECK(messages == 1);
    /* Only the first 56 characters are compared: 24 of wording, 30 of path and 2 for the colon and
       space. The reason that follows is left open. */
    CHECK(strncmp(last_message, "Could not open log file /nonexistent-dir/quillmark.log: ", 56) == 0);
    set_logging_callback(NULL);

    version = get_version();
    CHECK(version != NULL && strcmp(version, "26.11.9") == 0);
    free_string(version);
    CHECK(get_enabled_category_count(0) == 21);
    CHECK(get_enabled_category_count(5) == -1);

    /* A new store: no sessions, so every report fails and says why through the callback. */
    remove_store();
    set_logging_callback(on_log);
    /* Starts the count again so that the checks below can tell exactly which call logged. */
    messages = 0;
    CHECK(text_is(list_all_crawls_ffi(STORE), "[]"));
    CHECK(text_is(resolve_export_path_ffi(STORE, "690b9b80-4d98cf", 1, "reports/"),
                  "reports/690b9b80-4d98cf.jsonl"));
    CHECK(resolve_export_path_ffi(STORE, "690b9b80-4d98cf", 10, "reports/") == NULL);
    CHECK(!export_crawl_by_id_ffi(STORE, "690b9b80-4d98cf", 0, "report.json"));
    CHECK(messages == 1);
    CHECK(strcmp(last_message, "Export error: No pages found for this session") == 0);
    CHECK(!export_crawl_by_id_ffi(STORE, "690b9b80-4d98cf", -1, "report.json"));
    /* A format of -1 fails without a message, so the count stays at 1. */
    CHECK(messages == 1);
    set_logging_callback(NULL);
    CHECK(!generate_output(STORE, "690b9b80-4d98cf", 10, "report.jsonl"));
    CHECK(!generate_output_with_options(STORE, "690b9b80-4d98cf", 1, "report.jsonl", 1, 2, 1));
    CHECK(!generate_output_with_csv_guard(STORE, "690b9b80-4d98cf", 3, "report.csv", 1));
    CHECK(!generate_output_from_latest(STORE, 0, "report.json"));
    CHECK(!generate_output_from_latest_with_options(STORE, 1, "report.jsonl", 0, -1, 0));
    CHECK(!generate_output_to_fd(STORE, "690b9b80-4d98cf", 0, -1));
    CHECK(!export_to_json(STORE, "out") && !export_to_jsonl(STORE, "out") && !export_to_xml(STORE, "out"));
    CHECK(!export_to_csv(STORE, "out") && !export_to_csv_flat(STORE, "out") && !export_to_html_folder(STORE, "out"));
    CHECK(!export_to_json_files(STORE, "out") && !export_to_sitemap(STORE, "out"));
    CHECK(!export_to_topic_cluster(STORE, "out") && !export_to_broken_links(STORE, "out"));
    CHECK(!export_to_jsonl_summary(STORE, "out"));
    /* Deleting a session the store does not hold still counts as success; a null store path does
       not. */
    CHECK(delete_crawl_session_ffi(STORE, "690b9b80-4d98cf"));
    CHECK(!delete_crawl_session_ffi(NULL, "690b9b80-4d98cf"));
    CHECK(list_all_crawls_ffi(NULL) == NULL);
    /* The store has to be gone before the question below, since the fopen check proves that asking
       did not create it. */
    remove_store();

    /* Natural-language functions: JSON text back, and a question never creates a store. */
    CHECK(text_is(interpret_nl_command_ffi("scan"), "{\"intent\":\"set_crawl_url\",\"confidence\":0.0,"
                  "\"confidence_band\":\"low\",\"best_anchor\":null,\"extracted\":{\"url\":\"https://example.com\"},"
                  "\"suggested_cli_args\":[\"--url-to-begin-crawl https://example.com\"],\"requires_confirmation\":false,"
                  "\"note\":\"Detected crawl target URL update. Rationale: Matched crawl/scan URL intent signals\","
                  "\"rationale\":[\"Matched crawl/scan URL intent signals\"],\"conflict\":null}"));
    CHECK(interpret_nl_command_ffi(NULL) == NULL);
    CHECK(text_is(query_crawl_metrics_nl_ffi(STORE, "690b9b80-4d98cf", "how many pages"),
                  "{\"error\":true,\"message\":\"unable to open database file\",\"query\":\"how many pages\"}"));
    CHECK(fopen(STORE, "r") == NULL);
    CHECK(query_crawl_metrics_nl_ffi_with_options(STORE, NULL, "how many pages", 1) == NULL);

    /* Null handles and arguments are harmless. */
    crawl_config_set_locale(NULL, "es");
    CHECK(crawl_config_get_url(NULL) == NULL);
    CHECK(crawl_config_new(NULL) == NULL);
    crawl_free(NULL);
    free_string(NULL);

    if (failures == 0) printf("C interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
