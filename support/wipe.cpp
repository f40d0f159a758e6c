#include "support/wipe.h"

#include <cstring>

namespace zx8 {
namespace {

void ZeroBytes(void* area, std::size_t size) { std::memset(area, 0, size); }

// A call through a volatile pointer cannot be proven to be a dead store: the
// compiler must assume the pointer may lead anywhere, so the zeroing stays even
// right before the memory goes back to the heap or off the stack.
void (*const volatile zero)(void*, std::size_t) = ZeroBytes;

}  // namespace

void WipeBytes(void* area, std::size_t size) noexcept
{
    if (area != nullptr && size > 0) zero(area, size);
}

}  // namespace zx8
