// Replaces every form of operator new and delete (aligned forms aside, which
// nothing here uses) with malloc and free plus an atomic count, so that the
// sanitizers still see every block. ThreadSanitizer's static runtime brings its
// own operators, which cannot be replaced: that build counts nothing.

#include "live_blocks.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZX8_OWN_OPERATORS 0
#endif
#endif
#if !defined(ZX8_OWN_OPERATORS) && defined(__SANITIZE_THREAD__)
#define ZX8_OWN_OPERATORS 0
#endif
#if !defined(ZX8_OWN_OPERATORS)
#define ZX8_OWN_OPERATORS 1
#endif

#if ZX8_OWN_OPERATORS
namespace {

std::atomic<int64_t> live{0};

void* Take(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void Give(void* block)
{
    if (block == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void* TakeOrThrow(std::size_t size)
{
    void* block = Take(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace threadtest {

bool CountsBlocks() { return true; }
int64_t LiveBlocks() { return live.load(); }

}  // namespace threadtest

void* operator new(std::size_t size) { return TakeOrThrow(size); }
void* operator new[](std::size_t size) { return TakeOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* block) noexcept { Give(block); }
void operator delete[](void* block) noexcept { Give(block); }
void operator delete(void* block, std::size_t) noexcept { Give(block); }
void operator delete[](void* block, std::size_t) noexcept { Give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Give(block); }

#else
namespace threadtest {

bool CountsBlocks() { return false; }
int64_t LiveBlocks() { return 0; }

}  // namespace threadtest
#endif
