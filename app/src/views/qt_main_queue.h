// The main queue of the desktop program: tasks are queued into Qt's event loop.
#pragma once

#include "services/main_queue.h"

namespace quillmark::app {

class QtMainQueue final : public MainQueue {
public:
    void post(std::function<void()> task) override;
};

}  // namespace quillmark::app
