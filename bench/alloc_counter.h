// Heap allocations per benchmark iteration. The benchmark binary replaces the global
// operator new and delete with counting versions, so every allocation made by the
// plug-in's code, the test host's objects or the standard library is seen.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace zx8::bench {

// Calls of any global operator new in this process so far, on every thread.
uint64_t AllocationCount();

// Counts from construction; Report adds the counter "allocs/op" (allocations divided by
// iterations). Construct it just before the timing loop and report right after it.
class AllocationCounter {
public:
    AllocationCounter() : start(AllocationCount()) {}
    void Report(benchmark::State& state) const;

private:
    uint64_t start;
};

}  // namespace zx8::bench
