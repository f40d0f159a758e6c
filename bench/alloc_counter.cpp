/*
 * Counts heap allocations by replacing the global operator new and delete for the whole program.
 * Each form of new goes through Allocate or AllocateAligned, which add one to a shared atomic
 * tally before asking the C heap for memory, so a failed attempt is counted too. The deletes only
 * free and leave the tally alone. A counter remembers the tally at its construction, and Report
 * turns the growth since then into a per-iteration figure.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace zx8::bench {
namespace {

// Constant-initialised, so it is ready even when another file's static initialisers allocate
// before main.
std::atomic<uint64_t> allocations{0};

void* Allocate(std::size_t size) noexcept
{
    // Relaxed is enough: the tally must lose no increment between threads, but no other data is
    // ordered by it.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which OrThrow would take for exhaustion, so an empty request asks
    // for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Size 40 with alignment 32 rounds to 71 / 32 * 32 = 64; size 0 takes one full alignment unit.
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

void* OrThrow(void* block)
{
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

uint64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

void AllocationCounter::Report(benchmark::State& state) const
{
    const uint64_t made = AllocationCount() - start;
    // kAvgIterations makes the library divide by the iteration count: 3000 allocations over 1000
    // iterations show as 3.
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

}  // namespace zx8::bench

using zx8::bench::Allocate;
using zx8::bench::AllocateAligned;
using zx8::bench::OrThrow;

void* operator new(std::size_t size) { return OrThrow(Allocate(size)); }
void* operator new[](std::size_t size) { return OrThrow(Allocate(size)); }
// The nothrow forms skip OrThrow, so the caller receives null on failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return OrThrow(AllocateAligned(size, alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return OrThrow(AllocateAligned(size, alignment)); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment);
}

// Memory from malloc and aligned_alloc is both released with free, so every delete form can ignore
// its size and alignment.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
