// The replaced operator new behind failing_allocations.h; the default delete pairs with malloc.
#include "support/failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local long t_allocations_left = -1;
// 0: no size is watched.
std::atomic<std::size_t> g_watched_size{0};
std::atomic<long> g_failing_nth{0};
std::atomic<long> g_seen{0};

bool should_fail(std::size_t size) {
    if (t_allocations_left == 0) return true;
    if (t_allocations_left > 0) --t_allocations_left;
    if (size == 0 || size != g_watched_size.load(std::memory_order_relaxed)) return false;
    const long seen = g_seen.fetch_add(1) + 1;
    return seen == g_failing_nth.load();
}

}  // namespace

namespace test_support {

void fail_allocations_after(long count) { t_allocations_left = count; }

void fail_nth_allocation_of(std::size_t bytes, long nth) {
    g_watched_size = 0;
    g_seen = 0;
    g_failing_nth = nth;
    g_watched_size = bytes;
}

long allocations_of_size_seen() { return g_seen.load(); }

void stop_failing_allocations() {
    t_allocations_left = -1;
    g_watched_size = 0;
    g_failing_nth = 0;
}

}  // namespace test_support

void* operator new(std::size_t size) {
    if (should_fail(size)) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
