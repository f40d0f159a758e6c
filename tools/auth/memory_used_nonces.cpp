#include "tools/auth/memory_used_nonces.h"

#include <utility>

namespace zx8tool {

MemoryUsedNonces::MemoryUsedNonces(WallClock clock, size_t capacity) : set(capacity, std::move(clock)) {}

UsedNonceSet::Mark MemoryUsedNonces::Record(std::string_view nonce, int64_t expiresAt)
{
    switch (set.Mark(nonce, expiresAt)) {
        case zx8::host::UsedMark::Fresh:
            return Mark::Fresh;
        case zx8::host::UsedMark::AlreadyUsed:
            return Mark::AlreadyUsed;
        case zx8::host::UsedMark::Fault:
            break;
    }
    return Mark::Fault;
}

size_t MemoryUsedNonces::Remembered() { return set.Remembered(); }

}  // namespace zx8tool
