// One crawl from the console to the library and back: the functions bound for the crawl, the
// settings handed over in their fixed order on a background thread while the output capture
// shows everything printed, the check that a new session was stored, and the simulated crawl of
// mock mode, which ends by saying that no crawl ran.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <thread>

#include "services/engine_bridge.h"
#include "services/library_api.h"

namespace quillmark::app {
namespace {

// How long the end of a crawl waits for the capture readers to hand over the last output before
// reporting completion; a child process that kept the pipe open must not hold the crawl forever.
constexpr auto readerDrainLimit = std::chrono::seconds(5);

struct ProviderSetters {
    api::SetFlagFn use = nullptr;
    api::SetTextFn apiKey = nullptr;
    api::SetTextFn model = nullptr;
};

struct CrawlJob {
    Configuration config;
    std::function<void()> onComplete;
    std::weak_ptr<EngineBridge> bridge;
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<LoadedLibrary> library;  // keeps the bound functions mapped

    api::CrawlConfigNewFn crawlConfigNew = nullptr;
    api::CrawlFn crawl = nullptr;
    api::CrawlFreeFn crawlFree = nullptr;
    api::SetDbPathFn setDbPath = nullptr;
    api::SetU32Fn setConcurrentRequests = nullptr;
    api::SetU64Fn setRateLimit = nullptr;
    api::SetFlagFn setSpa = nullptr;
    api::SetFlagFn setIsSitemap = nullptr;
    api::SetFlagFn setDisableExternalLinks = nullptr;
    api::SetTextFn setLocale = nullptr;
    api::SetTextFn setUserAgent = nullptr;
    api::SetTextFn setDevice = nullptr;
    api::SetTextFn setAuditProfile = nullptr;
    api::SetMaxPagesFn setMaxPages = nullptr;
    ProviderSetters anthropic, openai, deepseek, gemini;
    api::ListAllCrawlsFn listAllCrawls = nullptr;

    void run();
    void applySettings(api::CrawlConfigHandle* handle) const;
    std::optional<std::map<std::string, int64_t>> storedSessions(const std::string& dbPath) const;
    void finish();
};

void CrawlJob::run() {
    const std::string dbPath = databasePath(config.outputDir);
    printLine("Setting database path to: " + dbPath);
    if (setDbPath == nullptr) {
        printLine("Warning: set_db_path function not available");
    } else if (setDbPath(dbPath.c_str())) {
        printLine("Database path configured successfully");
    } else {
        printLine("Warning: Failed to set database path, using default location");
    }

    const auto sessionsBefore = storedSessions(dbPath);
    api::CrawlConfigHandle* handle = crawlConfigNew(config.url.c_str());
    if (handle == nullptr) {
        printLine("Error: Failed to create crawl config");
        finish();
        return;
    }
    printLine("Configuring crawl settings...");
    applySettings(handle);
    printLine("Starting crawl...\n");
    if (const auto owner = bridge.lock()) owner->watchForLibraryErrors();
    crawl(handle);
    const auto owner = bridge.lock();
    const auto errors = owner ? owner->takeLibraryErrors() : EngineBridge::LibraryErrors{};
    const auto& firstError = errors.first;

    // Only a session that was not there before shows that the crawl stored something, and only
    // one with a page shows that the start URL could be crawled.
    const auto sessionsAfter = storedSessions(dbPath);
    bool newSession = false;
    bool storedPages = false;
    if (sessionsAfter) {
        for (const auto& [id, pages] : *sessionsAfter) {
            if (sessionsBefore && sessionsBefore->count(id) != 0) continue;
            newSession = true;
            if (pages > 0) storedPages = true;
        }
    }
    // A crawl that stored pages but that the library ended with an error (pages it could not
    // store, memory that ran out) did not complete.
    if (storedPages && errors.crawlEnd) {
        printErrorLine("\nError: Crawl did not complete; what it stored is in the database at: " + dbPath +
                       ". Reason: " + *errors.crawlEnd);
    } else if (storedPages) {
        printLine("\nCrawl completed!");
        printLine("Crawl data saved to database at: " + dbPath);
        printLine("\nUse 'list crawls' to see all crawls, then 'export <session_id> [type]' to generate output");
    } else if (newSession) {
        printErrorLine("\nError: Crawl failed: no page of " + config.url + " was stored. Reason: " +
                       firstError.value_or("the start URL could not be crawled"));
    } else {
        printErrorLine("\nError: Crawl finished, but no new crawl session was stored in the database at: " + dbPath);
    }
    crawlFree(handle);
    finish();
}

void CrawlJob::applySettings(api::CrawlConfigHandle* handle) const {
    // Ranges were checked before the job started, so these conversions never wrap.
    if (setConcurrentRequests) setConcurrentRequests(handle, static_cast<uint32_t>(config.concurrentRequests));
    if (setRateLimit) setRateLimit(handle, static_cast<uint64_t>(config.rateLimit));
    if (setSpa) setSpa(handle, config.spa ? 1 : 0);
    if (setIsSitemap) setIsSitemap(handle, config.isSitemap ? 1 : 0);
    if (setDisableExternalLinks) setDisableExternalLinks(handle, config.disableExternalLinks ? 1 : 0);
    if (setLocale) setLocale(handle, config.locale.c_str());
    if (setUserAgent && !config.userAgent.empty()) setUserAgent(handle, config.userAgent.c_str());
    if (setDevice) setDevice(handle, config.device.c_str());
    if (setAuditProfile) {
        setAuditProfile(handle, config.auditProfile.c_str());
        printLine("Audit profile set to: " + config.auditProfile);
    }
    // Crawls started from the console have no page limit.
    if (setMaxPages) setMaxPages(handle, nullptr);

    const struct {
        bool enabled;
        const ProviderSetters& setters;
        const std::string& apiKey;
        const std::string& model;
    } providers[] = {
        {config.useAnthropicAnalyzer, anthropic, config.anthropicApiKey, config.anthropicModel},
        {config.useOpenaiAnalyzer, openai, config.openaiApiKey, config.openaiModel},
        {config.useDeepseekAnalyzer, deepseek, config.deepseekApiKey, config.deepseekModel},
        {config.useGeminiAnalyzer, gemini, config.geminiApiKey, config.geminiModel},
    };
    for (const auto& provider : providers) {
        if (!provider.enabled) continue;
        if (provider.setters.use) provider.setters.use(handle, 1);
        if (provider.setters.apiKey && !provider.apiKey.empty())
            provider.setters.apiKey(handle, provider.apiKey.c_str());
        if (provider.setters.model) provider.setters.model(handle, provider.model.c_str());
    }
}

// Each stored session's id with its page count (0 when the count is not a number).
std::optional<std::map<std::string, int64_t>> CrawlJob::storedSessions(const std::string& dbPath) const {
    if (listAllCrawls == nullptr) return std::nullopt;
    char* buffer = listAllCrawls(dbPath.c_str());
    if (buffer == nullptr) return std::nullopt;
    const std::string text(buffer);
    std::free(buffer);
    const auto list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    std::map<std::string, int64_t> sessions;
    for (const auto& session : list) {
        if (!session.is_object()) continue;
        const auto id = session.find("crawl_session_id");
        if (id == session.end() || !id->is_string()) continue;
        const auto pages = session.find("total_pages");
        sessions[id->get<std::string>()] =
            pages != session.end() && pages->is_number_integer() ? pages->get<int64_t>() : 0;
    }
    return sessions;
}

void CrawlJob::finish() {
    if (const auto owner = bridge.lock()) {
        owner->stopCapturingOutput();
        owner->capture().waitForReaders(readerDrainLimit);
    }
    mainQueue->post([onComplete = std::move(onComplete)] {
        printLine("Crawl function returned, calling completion handler");
        if (onComplete) onComplete();
    });
}

// The URL up to its path, with "/" for the path: "https://host:8080/".
std::string beforePath(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t path = url.find_first_of("/?#\\", scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path) + "/";
}

// The console's refusal of settings that the library's argument types cannot hold.
std::optional<std::string> outOfRangeSetting(const Configuration& config) {
    if (config.concurrentRequests < 0 || config.concurrentRequests > static_cast<int64_t>(UINT32_MAX))
        return "Error: Concurrent requests must be between 0 and 4294967295 (now " +
               std::to_string(config.concurrentRequests) + "). No crawl was started.\n";
    if (config.rateLimit < 0)
        return "Error: Rate limit must be 0 or more milliseconds (now " + std::to_string(config.rateLimit) +
               "). No crawl was started.\n";
    return std::nullopt;
}

}  // namespace

bool EngineBridge::acceptsStartUrl(const std::string& url, bool sitemap) const {
    const auto isValid = lookup<api::CrawlUrlIsValidFn>("crawl_url_is_valid");
    if (isValid == nullptr) return true;
    // A sitemap crawl reads its start URL whatever its length; the library's other refusals
    // depend on the URL before its path alone.
    return isValid((sitemap ? beforePath(url) : url).c_str());
}

std::optional<std::string> EngineBridge::crawlRefusal(const Configuration& config) const {
    if (!libraryHandle_) return std::nullopt;
    return outOfRangeSetting(config);
}

void EngineBridge::runCrawl(const Configuration& config, std::function<void()> onComplete) {
    if (!libraryHandle_) {
        mockCrawl(config, std::move(onComplete));
        return;
    }
    printLine("Starting Engine crawl with configuration:");
    printLine("  URL: " + config.url);
    printLine("  Output Dir: " + config.outputDir);
    printLine("  Audit Profile: " + config.auditProfile);

    if (const auto refusal = crawlRefusal(config)) {
        deliver(*refusal, colors::red);
        mainQueue_->post([onComplete = std::move(onComplete)] {
            if (onComplete) onComplete();
        });
        return;
    }

    CrawlJob job;
    job.crawlConfigNew = lookup<api::CrawlConfigNewFn>("crawl_config_new");
    job.crawl = lookup<api::CrawlFn>("crawl");
    job.crawlFree = lookup<api::CrawlFreeFn>("crawl_free");
    job.setDbPath = lookup<api::SetDbPathFn>("set_db_path");
    job.setConcurrentRequests = lookup<api::SetU32Fn>("crawl_config_set_concurrent_requests");
    job.setRateLimit = lookup<api::SetU64Fn>("crawl_config_set_rate_limit");
    job.setSpa = lookup<api::SetFlagFn>("crawl_config_set_spa");
    job.setIsSitemap = lookup<api::SetFlagFn>("crawl_config_set_is_sitemap");
    job.setDisableExternalLinks = lookup<api::SetFlagFn>("crawl_config_set_disable_external_links");
    job.setLocale = lookup<api::SetTextFn>("crawl_config_set_locale");
    job.setUserAgent = lookup<api::SetTextFn>("crawl_config_set_user_agent");
    job.setDevice = lookup<api::SetTextFn>("crawl_config_set_device");
    job.setAuditProfile = lookup<api::SetTextFn>("crawl_config_set_audit_profile");
    job.setMaxPages = lookup<api::SetMaxPagesFn>("crawl_config_set_max_pages");
    const auto providerSetters = [&](const std::string& name) {
        return ProviderSetters{lookup<api::SetFlagFn>(("crawl_config_set_use_" + name).c_str()),
                               lookup<api::SetTextFn>(("crawl_config_set_" + name + "_api_key").c_str()),
                               lookup<api::SetTextFn>(("crawl_config_set_" + name + "_model").c_str())};
    };
    job.anthropic = providerSetters("anthropic");
    job.openai = providerSetters("openai");
    job.deepseek = providerSetters("deepseek");
    job.gemini = providerSetters("gemini");
    // Looked up like the original, though a console crawl never writes a report by itself.
    (void)lookup<api::GenerateOutputFromLatestFn>("generate_output_from_latest");
    job.listAllCrawls = lookup<api::ListAllCrawlsFn>("list_all_crawls_ffi");

    job.config = config;
    job.onComplete = std::move(onComplete);
    job.bridge = weak_from_this();
    job.mainQueue = mainQueue_;
    job.library = libraryHandle_;
    startCapturingOutput();
    std::thread([job = std::move(job)]() mutable { job.run(); }).detach();
}

void EngineBridge::mockCrawl(const Configuration& config, std::function<void()> onComplete) {
    const auto delay = mockCrawlStepDelay_.load();
    std::thread([bridge = weak_from_this(), queue = mainQueue_, config, onComplete = std::move(onComplete), delay] {
        const auto show = [&](std::vector<std::pair<std::string, ConsoleColor>> lines,
                              std::function<void()> then = nullptr) {
            queue->post([bridge, lines = std::move(lines), then = std::move(then)] {
                const auto owner = bridge.lock();
                if (owner && owner->outputCallback())
                    for (const auto& [text, color] : lines) owner->outputCallback()(text, color);
                if (then) then();
            });
        };
        show({{"\n\x1b[32mStarting crawl...\x1b[0m\n", colors::green},
              {"URL: " + config.url + "\n", colors::white},
              {"Output Directory: " + config.outputDir + "\n", colors::white},
              {"Audit Profile: " + config.auditProfile + "\n", colors::white}});
        std::this_thread::sleep_for(delay);
        show({{"\x1b[33mCrawling pages...\x1b[0m\n", colors::yellow}});
        std::this_thread::sleep_for(delay);
        // The simulation must never read as a crawl that happened.
        show({{"Note: Running in mock mode. Build Engine library for full functionality.\n", colors::gray},
              {"Error: No crawl ran: the Engine library is not loaded, so nothing was fetched or stored.\n",
               colors::red}},
             onComplete);
    }).detach();
}

}  // namespace quillmark::app
