// Lets the crawl command wait for the end of one crawl: the command makes a new executor for
// every crawl and hears back, on the main thread, once the crawl (real or simulated) is over.
#pragma once

#include <functional>
#include <memory>

#include "models/configuration.h"
#include "services/engine_bridge.h"

namespace quillmark::app {

class CrawlerExecutor {
public:
    explicit CrawlerExecutor(std::shared_ptr<EngineBridge> engineBridge);

    // Runs the crawl and calls `done` on the main thread when it has completed; with no output
    // directory it prints an error and calls `done` at once.
    void executeCrawl(const Configuration& config, std::function<void()> done);

private:
    std::shared_ptr<EngineBridge> engineBridge_;
};

}  // namespace quillmark::app
