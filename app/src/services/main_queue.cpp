// The process-wide default main queue.
#include "services/main_queue.h"

#include <mutex>

namespace quillmark::app {
namespace {

// Keeps one process-wide queue pointer behind a mutex; setting it replaces the earlier one, and
// reading returns a shared copy, null until one was set.
std::mutex defaultMutex;
std::shared_ptr<MainQueue> defaultInstance;

}  // namespace

void MainQueue::setDefault(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(defaultMutex);
    defaultInstance = std::move(queue);
}

std::shared_ptr<MainQueue> MainQueue::defaultQueue() {
    std::lock_guard lock(defaultMutex);
    return defaultInstance;
}

}  // namespace quillmark::app
