// The library bridge: loading, the log relay, and the small calls (version, log file, session
// list, export, export path). The crawl run is in crawl_run.cpp.
#include "services/engine_bridge.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "services/library_api.h"
#include "utilities/ansi_parser.h"
#include "utilities/file_system.h"
#include "utilities/text.h"

namespace quillmark::app {
namespace {

// The relay has no user-data argument, so the bridge that registered it is kept here. Only weak
// references: the relay runs on library threads and must never end a bridge's life there.
std::mutex relayMutex;
std::weak_ptr<EngineBridge> relayBridge;
std::weak_ptr<MainQueue> relayQueue;
// While a crawl runs: the first error the library logged, the reason a crawl failed, and the
// error the library ended the crawl with, if it did.
bool relayWatchesErrors = false;
std::optional<std::string> relayFirstError;
std::optional<std::string> relayCrawlEndError;

// How the library's line that ends a crawl in error begins.
constexpr std::string_view crawlEndErrorPrefix = "Error during crawl: ";

// The library marks the texts of its errors with the red colour code (written as the escape
// character or spelled out, as the console accepts both); the text without its colour codes.
std::optional<std::string> errorTextOf(const std::string& text) {
    const std::string converted = AnsiParser::withEscapeCharacters(text);
    if (!text::startsWith(converted, "\x1b[91m") && !text::startsWith(converted, "\x1b[31m")) return std::nullopt;
    std::string plain;
    for (const OutputSegment& segment : AnsiParser::parse(converted)) plain += segment.text;
    return text::trimWhitespaceAndNewlines(plain);
}

// The functions of the interface that `library` lacks: "the function X", with how many more
// when there are others; empty when it has them all.
std::string missingFunctions(const LoadedLibrary& library) {
    std::string first;
    size_t count = 0;
    for (const char* name : api::LIBRARY_FUNCTIONS) {
        if (library.function<void (*)()>(name) != nullptr) continue;
        if (count++ == 0) first = name;
    }
    if (count == 0) return "";
    std::string text = "the function " + first;
    if (count > 1) text += " and " + std::to_string(count - 1) + " other functions of the Engine interface";
    return text;
}

// Copies a library-allocated text and releases the library's buffer.
std::optional<std::string> takeText(char* buffer) {
    if (buffer == nullptr) return std::nullopt;
    std::string text(buffer);
    std::free(buffer);
    return text;
}

}  // namespace

extern "C" {
// Called by the library on any of its threads while it holds its log-callback lock: copy the
// text, queue it for the main thread and return at once.
static void quillmarkLogRelay(const char* message) {
    if (message == nullptr || !text::isValidUtf8(message)) {
        printLine("Warning: Failed to decode logging callback text");
        return;
    }
    std::string text(message);
    if (!text::endsWith(text, "\n")) text.push_back('\n');
    std::weak_ptr<EngineBridge> bridge;
    std::shared_ptr<MainQueue> queue;
    {
        std::lock_guard lock(relayMutex);
        bridge = relayBridge;
        queue = relayQueue.lock();
        if (relayWatchesErrors) {
            auto error = errorTextOf(text);
            if (error && text::startsWith(*error, crawlEndErrorPrefix)) relayCrawlEndError = error;
            if (!relayFirstError) relayFirstError = std::move(error);
        }
    }
    if (!queue) return;
    queue->post([bridge, text = std::move(text)] {
        const auto target = bridge.lock();
        if (target && target->outputCallback()) target->outputCallback()(text, colors::white);
    });
}
}

std::shared_ptr<EngineBridge> EngineBridge::shared() {
    static const std::shared_ptr<EngineBridge> instance = create(defaultLibraryPath(), MainQueue::defaultQueue());
    return instance;
}

std::shared_ptr<EngineBridge> EngineBridge::create(std::string libraryPath, std::shared_ptr<MainQueue> mainQueue) {
    std::shared_ptr<EngineBridge> bridge(new EngineBridge(std::move(libraryPath), std::move(mainQueue)));
    bridge->loadLibrary();
    return bridge;
}

std::string EngineBridge::defaultLibraryPath() { return fs::executableDirectory() + "/../lib/libquillmark_lib.so"; }

EngineBridge::EngineBridge(std::string libraryPath, std::shared_ptr<MainQueue> mainQueue)
    : libraryPath_(std::move(libraryPath)), mainQueue_(std::move(mainQueue)) {}

EngineBridge::~EngineBridge() { capture_.stop(); }

bool EngineBridge::isLibraryLoaded() const { return libraryHandle_ != nullptr; }

void EngineBridge::loadLibrary() {
    const auto fail = [&](const std::string& reason) {
        libraryLoadError_ = reason;
        printLine("Warning: Failed to load Engine library at " + libraryPath_ + ": " + reason);
        printLine("Running in mock mode for development");
    };
    dlerror();
    void* handle = dlopen(libraryPath_.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        const char* reason = dlerror();
        fail(reason ? reason : "unknown error");
        return;
    }
    auto library = std::make_shared<LoadedLibrary>(handle);
    // A library without every function of the interface (another library of that name, or an
    // older build) would answer some calls with the fallbacks as if it had done the work.
    if (const std::string missing = missingFunctions(*library); !missing.empty()) {
        fail(libraryPath_ + " lacks " + missing);
        return;
    }
    libraryHandle_ = std::move(library);
    printLine("Successfully loaded Engine library from " + libraryPath_);
    registerLogCallback();
}

void EngineBridge::registerLogCallback() {
    const auto setLoggingCallback = lookup<api::SetLoggingCallbackFn>("set_logging_callback");
    if (setLoggingCallback == nullptr) {
        printLine("Warning: Could not find set_logging_callback function in dylib");
        return;
    }
    {
        std::lock_guard lock(relayMutex);
        relayBridge = weak_from_this();
        relayQueue = mainQueue_;
    }
    setLoggingCallback(&quillmarkLogRelay);
    printLine("Logging callback successfully registered with Engine dylib");
}

void EngineBridge::watchForLibraryErrors() {
    std::lock_guard lock(relayMutex);
    relayWatchesErrors = true;
    relayFirstError.reset();
    relayCrawlEndError.reset();
}

EngineBridge::LibraryErrors EngineBridge::takeLibraryErrors() {
    std::lock_guard lock(relayMutex);
    relayWatchesErrors = false;
    return {std::exchange(relayFirstError, std::nullopt), std::exchange(relayCrawlEndError, std::nullopt)};
}

void EngineBridge::setOutputCallback(OutputSink sink) { outputCallback_ = std::move(sink); }

void EngineBridge::deliver(std::string text, ConsoleColor color) {
    if (!mainQueue_) return;
    mainQueue_->post([bridge = weak_from_this(), text = std::move(text), color] {
        const auto target = bridge.lock();
        if (target && target->outputCallback_) target->outputCallback_(text, color);
    });
}

std::optional<std::string> EngineBridge::getVersion() {
    const auto getVersionFn = lookup<api::GetVersionFn>("get_version");
    if (getVersionFn == nullptr) return std::string("0.1.0 (Mock Mode)");
    return takeText(getVersionFn());
}

bool EngineBridge::setLogFile(const std::string& path) {
    const auto setLogFileFn = lookup<api::SetLogFileFn>("set_log_file");
    if (setLogFileFn == nullptr) return false;
    return setLogFileFn(path.c_str());
}

std::optional<std::string> EngineBridge::listAllCrawls(const std::string& dbPath) {
    const auto listFn = lookup<api::ListAllCrawlsFn>("list_all_crawls_ffi");
    if (listFn == nullptr) return std::string("[]");
    return takeText(listFn(dbPath.c_str()));
}

bool EngineBridge::exportCrawlById(const std::string& dbPath, const std::string& sessionId, int32_t outputType,
                                   const std::string& outputPath) {
    // Mock mode reports the export done; a loaded library without the function has not done it.
    if (!libraryHandle_) return true;
    const auto exportFn = lookup<api::ExportCrawlByIdFn>("export_crawl_by_id_ffi");
    if (exportFn == nullptr) return false;
    return exportFn(dbPath.c_str(), sessionId.c_str(), outputType, outputPath.c_str());
}

std::optional<std::string> EngineBridge::resolveExportPath(const std::string& dbPath, const std::string& sessionId,
                                                           int32_t outputType, const std::string& outputPath) {
    const auto resolveFn = lookup<api::ResolveExportPathFn>("resolve_export_path_ffi");
    if (resolveFn == nullptr) return std::nullopt;
    return takeText(resolveFn(dbPath.c_str(), sessionId.c_str(), outputType, outputPath.c_str()));
}

void EngineBridge::startCapturingOutput() {
    capture_.start([bridge = weak_from_this()](std::string text, ConsoleColor color) {
        const auto target = bridge.lock();
        if (!target) return false;
        target->deliver(std::move(text), color);
        return true;
    });
}

void EngineBridge::stopCapturingOutput() { capture_.stop(); }

}  // namespace quillmark::app
