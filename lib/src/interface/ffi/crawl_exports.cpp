// The crawl export: one whole crawl on a runtime of its own, with every failure and every fault
// turned into log output so that nothing crosses the C boundary but a normal return.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "crawl_config/crawl_config.h"
#include "crawl_logic/crawl_logic.h"
#include "quillmark.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/utils/redact.h"

namespace ffi {
const crawl_config::CrawlConfig* config_of(const CrawlConfig* handle);
}

namespace {

namespace sl = sitelens;

constexpr std::string_view TARGET = "quillmark_lib::ffi::config";
// Page tasks block in network and browser calls, so the crawl gets one worker per concurrent
// request; beyond this, tasks queue instead of each getting a thread.
constexpr std::uint64_t MAX_PAGE_WORKERS = 512;

void report_failure(const std::string& message, std::string_view key, const std::string& error) {
    sl::log::logf(sl::log::Level::Error, TARGET, "{}", message);
    sl::log::invoke_callback(message);
    sl::log::error_with_params(key, {{"error", error}});
    std::fputs((sl::redact::mask_url_passwords(message) + "\n").c_str(), stderr);
}

void report_panic(const std::string& fault) {
    report_failure("PANIC in run_crawl_with_config: " + fault, "log.panic_in_run_crawl", fault);
}

void run_crawl(const crawl_config::CrawlConfig& config) {
    sl::runtime::RuntimeOptions options;
    options.worker_threads = static_cast<std::size_t>(std::clamp<std::uint64_t>(config.concurrent_requests, 1, MAX_PAGE_WORKERS));
    // A headless-browser fetch holds its worker and a whole browser for seconds: no more browsers
    // than cores run at once.
    if (config.spa) options.worker_threads = std::min(options.worker_threads, sl::runtime::available_parallelism());
    sl::runtime::Runtime runtime(options);
    std::optional<std::string> fault;
    sl::Result<std::optional<std::string>> outcome;
    try {
        outcome = crawl_logic::crawl_with_session_for_job(config, std::nullopt, runtime);
    } catch (const std::exception& thrown) {
        fault = thrown.what();
    } catch (...) {
        fault = "Unknown panic occurred";
    }
    if (fault) {
        report_panic(*fault);
    } else if (!outcome) {
        const std::string error = outcome.error().display();
        report_failure("CRAWL ERROR: " + error, "log.crawl_failed_in_run_crawl", error);
    }
    // Sleepers wake at once; anything still queued is joined before the call returns.
    runtime.shutdown();
}

}  // namespace

extern "C" void crawl(CrawlConfig* config) {
    try {
        const auto* inner = ffi::config_of(config);
        if (inner == nullptr) {
            sl::log::logf(sl::log::Level::Error, TARGET, "CrawlConfig is null");
            return;
        }
        run_crawl(*inner);
    } catch (const std::exception& thrown) {
        try {
            report_panic(thrown.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            report_panic("Unknown panic occurred");
        } catch (...) {
        }
    }
}
