// A small stand-in for libquillmark_lib. It records every call it receives and answers as the
// test sets it up through the fake_* control functions. The functions of the interface that the
// program never calls are empty stand-ins (fake_stubs.c, generated); some builds of the fake hide
// a few functions, as an older library would lack them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "quillmark_version.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct CrawlConfig {
    std::string url;
};

std::mutex mutex;
std::string calls;
std::map<std::string, std::string> settings;
void (*logCallback)(const char*) = nullptr;

void record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls += call + "\n";
}

std::string setting(const std::string& key, const std::string& fallback) {
    std::lock_guard lock(mutex);
    const auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
}

bool flag(const std::string& key) { return setting(key, "0") == "1"; }

char* copy(const std::string& text) { return strdup(text.c_str()); }

std::string show(const char* text) { return text == nullptr ? "null" : text; }

}  // namespace

// ---- control, for the tests ----

FAKE_EXPORT void fake_reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    settings.clear();
}

FAKE_EXPORT void fake_set(const char* key, const char* value) {
    std::lock_guard lock(mutex);
    settings[key] = value;
}

// One line per call, in order; valid until the next call into the fake.
FAKE_EXPORT const char* fake_calls() {
    static std::string snapshot;
    std::lock_guard lock(mutex);
    snapshot = calls;
    return snapshot.c_str();
}

FAKE_EXPORT void fake_log(const char* text) {
    if (logCallback != nullptr) logCallback(text);
}

// ---- the library's C interface ----

FAKE_EXPORT void set_logging_callback(void (*callback)(const char*)) {
    record("set_logging_callback");
    logCallback = callback;
}

FAKE_EXPORT bool set_log_file(const char* path) {
    record("set_log_file(" + show(path) + ")");
    return setting("set_log_file_result", "1") == "1";
}

FAKE_EXPORT char* get_version() {
    record("get_version");
    if (flag("version_null")) return nullptr;
    return copy(setting("version", QM_VERSION));
}

FAKE_EXPORT bool set_db_path(const char* path) {
    record("set_db_path(" + show(path) + ")");
    return setting("set_db_path_result", "1") == "1";
}

FAKE_EXPORT CrawlConfig* crawl_config_new(const char* url) {
    record("crawl_config_new(" + show(url) + ")");
    if (flag("config_new_null")) return nullptr;
    return new CrawlConfig{url};
}

FAKE_EXPORT bool crawl_url_is_valid(const char* url) { return show(url) != setting("invalid_url", ""); }

FAKE_EXPORT void crawl_free(CrawlConfig* config) {
    record("crawl_free");
    delete config;
}

FAKE_EXPORT void crawl_config_set_concurrent_requests(CrawlConfig*, uint32_t value) {
    record("set_concurrent_requests(" + std::to_string(value) + ")");
}
FAKE_EXPORT void crawl_config_set_rate_limit(CrawlConfig*, uint64_t value) {
    record("set_rate_limit(" + std::to_string(value) + ")");
}
FAKE_EXPORT void crawl_config_set_spa(CrawlConfig*, int value) { record("set_spa(" + std::to_string(value) + ")"); }
FAKE_EXPORT void crawl_config_set_is_sitemap(CrawlConfig*, int value) {
    record("set_is_sitemap(" + std::to_string(value) + ")");
}
FAKE_EXPORT void crawl_config_set_disable_external_links(CrawlConfig*, int value) {
    record("set_disable_external_links(" + std::to_string(value) + ")");
}
FAKE_EXPORT void crawl_config_set_locale(CrawlConfig*, const char* value) { record("set_locale(" + show(value) + ")"); }
FAKE_EXPORT void crawl_config_set_user_agent(CrawlConfig*, const char* value) {
    record("set_user_agent(" + show(value) + ")");
}
FAKE_EXPORT void crawl_config_set_device(CrawlConfig*, const char* value) { record("set_device(" + show(value) + ")"); }
FAKE_EXPORT void crawl_config_set_audit_profile(CrawlConfig*, const char* value) {
    record("set_audit_profile(" + show(value) + ")");
}
FAKE_EXPORT void crawl_config_set_max_pages(CrawlConfig*, const size_t* value) {
    record(std::string("set_max_pages(") + (value == nullptr ? "null" : std::to_string(*value)) + ")");
}

#define FAKE_PROVIDER(name)                                                                      \
    FAKE_EXPORT void crawl_config_set_use_##name(CrawlConfig*, int value) {                      \
        record("set_use_" #name "(" + std::to_string(value) + ")");                               \
    }                                                                                            \
    FAKE_EXPORT void crawl_config_set_##name##_api_key(CrawlConfig*, const char* value) {        \
        record("set_" #name "_api_key(" + show(value) + ")");                                     \
    }                                                                                            \
    FAKE_EXPORT void crawl_config_set_##name##_model(CrawlConfig*, const char* value) {          \
        record("set_" #name "_model(" + show(value) + ")");                                       \
    }
FAKE_PROVIDER(anthropic)
FAKE_PROVIDER(openai)
FAKE_PROVIDER(deepseek)
FAKE_PROVIDER(gemini)

// Like the real crawl: blocks until done, prints and logs from a thread of its own, and stores a
// session (appends it to the list) unless told not to.
FAKE_EXPORT void crawl(CrawlConfig* config) {
    record("crawl(" + config->url + ")");
    std::thread worker([] {
        std::printf("page fetched: /index.html\n");
        std::fprintf(stderr, "CRAWL ERROR: robots.txt unavailable\n");
        // Logged before the split character below: the callback and the output pipe are not
        // ordered against each other, so a line logged after it could land inside it.
        if (logCallback != nullptr) logCallback("log.crawl_started");
        // A character split across two writes must arrive whole.
        std::fputs("caf\xC3", stdout);
        std::fflush(stdout);
        std::fputs("\xA9 done\n", stdout);
        std::fflush(stdout);
    });
    worker.join();
    // A start URL that cannot be fetched: the error is logged in red, and the session has no page.
    const bool startFails = flag("crawl_start_fails");
    if (startFails && logCallback != nullptr) {
        logCallback("log.robots_unavailable");
        logCallback("\\x1b[91mError analyzing page /: connection refused\\x1b[0m");
        logCallback("\x1b[91mError during crawl: later\x1b[0m");
    }
    // A disk that fills: some pages are stored, and the crawl ends saying how many were not.
    if (flag("crawl_loses_pages") && logCallback != nullptr) {
        logCallback("\x1b[91mDatabase error for /b: disk I/O error\x1b[0m");
        logCallback("\x1b[91mError during crawl: 2 pages could not be stored\x1b[0m");
    }
    if (!flag("crawl_stores_nothing")) {
        std::lock_guard lock(mutex);
        settings["list"] = R"([{"id":1,"crawl_session_id":"690b9b80-4d98cf","start_url":")" + config->url +
                           R"(","start_time":"2025-11-05T18:46:24Z","end_time":null,"total_pages":)" +
                           (startFails ? "0" : "3") + R"(,"app_version":"26.11.9","crawl_config":"{}"}])";
    }
}

FAKE_EXPORT char* list_all_crawls_ffi(const char* dbPath) {
    record("list_all_crawls_ffi(" + show(dbPath) + ")");
    if (flag("list_null")) return nullptr;
    return copy(setting("list", "[]"));
}

FAKE_EXPORT bool export_crawl_by_id_ffi(const char* dbPath, const char* sessionId, int32_t type, const char* outputPath) {
    record("export_crawl_by_id_ffi(" + show(dbPath) + ", " + show(sessionId) + ", " + std::to_string(type) + ", " +
           show(outputPath) + ")");
    if (flag("export_fails")) {
        if (logCallback != nullptr) logCallback("Export error: disk full");
        return false;
    }
    return true;
}

FAKE_EXPORT char* resolve_export_path_ffi(const char* dbPath, const char* sessionId, int32_t type,
                                          const char* outputPath) {
    record("resolve_export_path_ffi(" + show(dbPath) + ", " + show(sessionId) + ", " + std::to_string(type) + ", " +
           show(outputPath) + ")");
    if (flag("resolve_null")) return nullptr;
    return copy(show(outputPath) + "/report.json");
}

FAKE_EXPORT bool generate_output_from_latest(const char*, int32_t, const char*) { return false; }
