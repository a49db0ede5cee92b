// The crawl exports: one whole crawl on a runtime of its own, with every failure and every fault
// turned into log output so that nothing crosses the C boundary but a normal return, and the
// check of a start URL that a host makes before it starts one.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "crawl_config/crawl_config.h"
#include "crawl_config/crawl_plan.h"
#include "crawl_logic/crawl_logic.h"
#include "ffi/boundary.h"
#include "quillmark.h"
#include "sitelens/html/document.h"
#include "sitelens/i18n/keyed_log.h"
#include "sitelens/log/facade.h"
#include "sitelens/log/log.h"
#include "sitelens/runtime/runtime.h"
#include "sitelens/utils/redact.h"
#include "sitelens/utils/spare_texts.h"

namespace ffi {
const crawl_config::CrawlConfig* config_of(const CrawlConfig* handle);
}

namespace {

namespace sl = sitelens;

constexpr std::string_view TARGET = "quillmark_lib::ffi::config";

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
    const auto plan = std::make_shared<const crawl_config::CrawlPlan>(crawl_config::CrawlPlan::from(config));
    sl::runtime::Runtime runtime({.worker_threads = plan->page_workers, .max_blocking_threads = plan->blocking_threads});
    std::optional<std::string> fault;
    sl::Result<std::optional<std::string>> outcome;
    try {
        outcome = crawl_logic::crawl_with_session_for_job(config, plan, std::nullopt, runtime);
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
    // The host keeps running: the parser trees and text room kept for reuse are freed, and what
    // the crawl's threads freed goes back to the system. The trim only hands free memory back; it
    // changes none of the allocator's settings.
    sl::html::Document::release_spare_trees();
    sl::utils::spare_texts::release();
    ::malloc_trim(0);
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

// The crawl's own reading of its start URL, so a host can refuse a URL before it makes anything
// for its crawl. Only the URL is known here: a sitemap crawl is the one the URL alone makes.
extern "C" bool crawl_url_is_valid(const char* url) {
    return ffi::guarded(false, [&] {
        const auto text = ffi::text_arg(url);
        return text && crawl_logic::accepts_start_url(*text, false);
    });
}
