// Runtime: pool sizes and the shutdown order (signal first, so sleeping tasks end promptly; then
// the page workers, whose tasks may still hand work to the blocking pool; then the blocking pool).
#include "sitelens/runtime/runtime.h"

#include <algorithm>

namespace sitelens::runtime {

std::size_t available_parallelism() { return std::max(1u, std::thread::hardware_concurrency()); }

Runtime::Runtime(RuntimeOptions options)
    : workers_(options.worker_threads == 0 ? available_parallelism() : options.worker_threads),
      blocking_(options.max_blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    signal_.request();
    workers_.shutdown();
    blocking_.shutdown();
}

}  // namespace sitelens::runtime
