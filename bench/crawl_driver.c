/*
 * One library crawl for the crawl benchmark, through the C interface only, as a host program
 * drives it: 16 concurrent requests (or -c N), no rate limit, robots.txt honoured, external links
 * off (or on with -e), the full audit profile.
 * Prints one line of key=value figures: wall and CPU seconds of crawl(), the session's page total
 * and the number of page rows in the database file, and the process's peak resident memory and its
 * resident memory just before crawl() and after it returned (what a host program keeps), all of it
 * and its anonymous part (the rest is mapped files: code and data the crawl read), and the minor
 * page faults taken during crawl() (memory touched for the first time, or again after it was
 * given back). CPU seconds and faults stay comparable when other work shares the machine; wall
 * seconds do not.
 *
 *   crawl_driver [-c concurrency] [-e] [-l log_file] <start_url> <db_path> <max_pages>
 *
 * A max_pages of 0 crawls without a page limit.
 */
#include <sqlite3.h>
#include <sys/resource.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "quillmark.h"

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double cpu_seconds(void) {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static long minor_faults(void) {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    return usage.ru_minflt;
}

/* A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read. */
static long status_kib(const char* field) {
    FILE* file = fopen("/proc/self/status", "r");
    if (file == NULL) return -1;
    char line[256];
    long value = -1;
    const size_t length = strlen(field);
    while (fgets(line, sizeof line, file) != NULL) {
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            value = strtol(line + length + 1, NULL, 10);
            break;
        }
    }
    fclose(file);
    return value;
}

static long query_number(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = NULL;
    long value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        value = (long)sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

int main(int argc, char** argv) {
    long concurrency = 16;
    const char* log_file = NULL;
    int external_links = 0;
    int option;
    while ((option = getopt(argc, argv, "c:el:")) != -1) {
        if (option == 'c') concurrency = strtol(optarg, NULL, 10);
        else if (option == 'e') external_links = 1;
        else if (option == 'l') log_file = optarg;
        else concurrency = 0;
    }
    if (argc - optind != 3 || concurrency <= 0) {
        fprintf(stderr, "usage: crawl_driver [-c concurrency] [-e] [-l log_file] <start_url> <db_path> <max_pages>\n");
        return 2;
    }
    const char* url = argv[optind];
    const char* db_path = argv[optind + 1];
    const size_t max_pages = (size_t)strtoull(argv[optind + 2], NULL, 10);
    if (log_file != NULL && !set_log_file(log_file)) {
        fprintf(stderr, "crawl_driver: cannot open log file %s\n", log_file);
        return 1;
    }

    /* Full, whatever the environment's AUDIT_PROFILE says. */
    if (!set_audit_profile(0)) {
        fprintf(stderr, "crawl_driver: cannot choose the full audit profile\n");
        return 1;
    }
    CrawlConfig* config = crawl_config_new(url);
    if (config == NULL) {
        fprintf(stderr, "crawl_driver: invalid start URL\n");
        return 1;
    }
    crawl_config_set_db_path(config, db_path);
    crawl_config_set_concurrent_requests(config, (uint32_t)concurrency);
    crawl_config_set_rate_limit(config, 0);
    crawl_config_set_ignore_robots(config, 0);
    crawl_config_set_disable_external_links(config, external_links ? 0 : 1);
    crawl_config_set_max_pages(config, max_pages > 0 ? &max_pages : NULL);

    const long start_rss_kib = status_kib("VmRSS");
    const long start_anon_kib = status_kib("RssAnon");
    const double started = now_seconds();
    const double cpu_started = cpu_seconds();
    const long faults_started = minor_faults();
    crawl(config);
    const double seconds = now_seconds() - started;
    const double cpu = cpu_seconds() - cpu_started;
    const long faults = minor_faults() - faults_started;
    crawl_free(config);
    const long peak_kib = status_kib("VmHWM");
    const long rss_kib = status_kib("VmRSS");
    const long anon_kib = status_kib("RssAnon");

    sqlite3* db = NULL;
    if (sqlite3_open_v2(db_path, &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
        fprintf(stderr, "crawl_driver: cannot open %s: %s\n", db_path, db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 1;
    }
    const long session_pages = query_number(db, "SELECT total_pages FROM crawl_metadata ORDER BY id DESC LIMIT 1");
    const long rows = query_number(db, "SELECT COUNT(*) FROM pages");
    const long html_rows = query_number(db, "SELECT COUNT(*) FROM pages WHERE status_code = 200 AND html_content <> ''");
    sqlite3_close(db);

    printf("seconds=%.3f cpu_seconds=%.3f pages=%ld rows=%ld html_rows=%ld peak_rss_kib=%ld start_rss_kib=%ld "
           "rss_kib=%ld start_anon_kib=%ld anon_kib=%ld minor_faults=%ld\n",
           seconds, cpu, session_pages, rows, html_rows, peak_kib, start_rss_kib, rss_kib, start_anon_kib, anon_kib,
           faults);
    return session_pages > 0 ? 0 : 1;
}
