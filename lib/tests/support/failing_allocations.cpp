// The replaced operator new behind failing_allocations.h. It only decides whether an allocation
// fails; the allocation itself is the runtime's own operator new, so that every form of delete,
// new[], nothrow and aligned new stays the runtime's and pairs with it (a sanitizer's checks of
// those pairs included).
#include "support/failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <dlfcn.h>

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
    using New = void* (*)(std::size_t);
    // The definition this one hides: the sanitizer's, or the C++ library's.
    static const New runtime_new = [] {
        static_assert(sizeof(std::size_t) == sizeof(unsigned long), "operator new(unsigned long) is _Znwm");
        void* const found = dlsym(RTLD_NEXT, "_Znwm");
        if (found == nullptr) std::abort();
        return reinterpret_cast<New>(found);
    }();
    if (should_fail(size)) throw std::bad_alloc();
    return runtime_new(size);
}
