// The only place where the application touches libquillmark_lib. One shared instance loads the
// library once (from ../lib next to the executable), registers the log relay, and looks each C
// function up by name every time an operation needs it. A library counts as loaded only when it
// has every function of the interface; without one every operation has a mock-mode answer, and
// a crawl is only simulated.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "models/configuration.h"
#include "models/console_color.h"
#include "services/loaded_library.h"
#include "services/main_queue.h"
#include "services/output_capture.h"

namespace quillmark::app {

class EngineBridge : public std::enable_shared_from_this<EngineBridge> {
public:
    using OutputSink = std::function<void(const std::string& text, ConsoleColor color)>;

    // The single instance, created on first use (thread-safe) with the fixed library path and the
    // default main queue.
    static std::shared_ptr<EngineBridge> shared();

    // A bridge on the library at `libraryPath`. The shared instance is made this way; tests make
    // their own over small fake libraries.
    static std::shared_ptr<EngineBridge> create(std::string libraryPath, std::shared_ptr<MainQueue> mainQueue);

    // <directory of the executable>/../lib/libquillmark_lib.so
    static std::string defaultLibraryPath();

    EngineBridge(const EngineBridge&) = delete;
    EngineBridge& operator=(const EngineBridge&) = delete;
    ~EngineBridge();

    bool isLibraryLoaded() const;
    // Why the library could not be loaded (the loader's text, or the functions of the interface
    // it lacks); empty when it was loaded.
    const std::string& libraryLoadError() const { return libraryLoadError_; }
    const std::string& libraryPath() const { return libraryPath_; }
    const std::shared_ptr<MainQueue>& mainQueue() const { return mainQueue_; }

    // Main thread only.
    void setOutputCallback(OutputSink sink);
    const OutputSink& outputCallback() const { return outputCallback_; }

    std::optional<std::string> getVersion();
    bool setLogFile(const std::string& path);
    std::optional<std::string> listAllCrawls(const std::string& dbPath);
    bool exportCrawlById(const std::string& dbPath, const std::string& sessionId, int32_t outputType,
                         const std::string& outputPath);
    std::optional<std::string> resolveExportPath(const std::string& dbPath, const std::string& sessionId,
                                                 int32_t outputType, const std::string& outputPath);

    // The first error text the library logs after watchForLibraryErrors (without its colour
    // codes), and the last one with which the library ended a crawl ("Error during crawl: …"),
    // handed over once by takeLibraryErrors, which ends the watch. Any thread.
    struct LibraryErrors {
        std::optional<std::string> first;
        std::optional<std::string> crawlEnd;
    };
    void watchForLibraryErrors();
    LibraryErrors takeLibraryErrors();

    // False when the loaded library would refuse `url` as the start URL of a crawl (the crawl
    // would store nothing), in sitemap mode when `sitemap`; true in mock mode, whose crawl is
    // only simulated.
    bool acceptsStartUrl(const std::string& url, bool sitemap) const;

    // The red line that refuses a crawl of `config` before anything is made for it: settings the
    // library's argument types cannot hold. None in mock mode, whose crawl is only simulated.
    std::optional<std::string> crawlRefusal(const Configuration& config) const;

    // Starts a crawl of a copy of `config` in the background and returns at once; `onComplete`
    // runs exactly once on the main thread at the end. Called on the main thread.
    void runCrawl(const Configuration& config, std::function<void()> onComplete);

    void startCapturingOutput();
    void stopCapturingOutput();
    OutputCapture& capture() { return capture_; }

    // Delivers console text to the output sink on the main thread (dropped when no sink is set).
    void deliver(std::string text, ConsoleColor color);

    // Time between the simulated crawl's steps (2 s); tests shorten it.
    void setMockCrawlStepDelay(std::chrono::milliseconds delay) { mockCrawlStepDelay_ = delay; }

private:
    EngineBridge(std::string libraryPath, std::shared_ptr<MainQueue> mainQueue);

    void loadLibrary();
    void registerLogCallback();
    void mockCrawl(const Configuration& config, std::function<void()> onComplete);
    // Looked up afresh at every use; null in mock mode or when the library lacks the function.
    template <class Fn>
    Fn lookup(const char* name) const {
        return libraryHandle_ ? libraryHandle_->function<Fn>(name) : nullptr;
    }

    std::string libraryPath_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<LoadedLibrary> libraryHandle_;
    std::string libraryLoadError_;
    OutputSink outputCallback_;
    OutputCapture capture_;
    std::atomic<std::chrono::milliseconds> mockCrawlStepDelay_{std::chrono::milliseconds(2000)};
};

}  // namespace quillmark::app
