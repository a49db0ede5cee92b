// Memory that runs out at a chosen allocation. The test program's operator new is replaced (once,
// in failing_allocations.cpp): an allocation fails when this thread's count of allocations left
// runs out, or when it is the chosen one of a given size, on whichever thread makes it.
#pragma once

#include <cstddef>

namespace test_support {

// This thread's next `count` allocations succeed and the ones after fail; below 0 none fails.
void fail_allocations_after(long count);

// From now on, allocations of exactly `bytes` bytes on any thread are counted, and the `nth` of them
// (from 1) fails; an `nth` of 0 fails none and only counts.
void fail_nth_allocation_of(std::size_t bytes, long nth);
// Allocations of that size counted since fail_nth_allocation_of.
long allocations_of_size_seen();
// Fails nothing more, on any thread, and counts nothing.
void stop_failing_allocations();

}  // namespace test_support
