// The main thread's task queue, as the core sees it: any thread may post a task, and the main
// thread runs the tasks one at a time in the order they were posted. The desktop program posts
// into Qt's event loop; tests use a queue they drain by hand.
#pragma once

#include <functional>
#include <memory>

namespace quillmark::app {

class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Thread-safe; never runs the task before returning.
    virtual void post(std::function<void()> task) = 0;

    // The queue the shared bridge uses; set once by the program before the bridge is first used.
    static void setDefault(std::shared_ptr<MainQueue> queue);
    static std::shared_ptr<MainQueue> defaultQueue();
};

}  // namespace quillmark::app
