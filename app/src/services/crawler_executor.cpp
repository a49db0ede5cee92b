// The crawl executor.
#include "services/crawler_executor.h"

namespace quillmark::app {

CrawlerExecutor::CrawlerExecutor(std::shared_ptr<EngineBridge> engineBridge) : engineBridge_(std::move(engineBridge)) {}

void CrawlerExecutor::executeCrawl(const Configuration& config, std::function<void()> done) {
    if (config.outputDir.empty()) {
        printLine("Error: Output directory not set");
        if (done) done();
        return;
    }
    // The completion runs exactly once, so `done` is resumed exactly once.
    engineBridge_->runCrawl(config, [done = std::move(done)] {
        printLine("Crawl execution completed");
        if (done) done();
    });
}

}  // namespace quillmark::app
