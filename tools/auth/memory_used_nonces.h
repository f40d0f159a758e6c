#pragma once
// The used-nonce set in this process's memory: the kit's, which holds at most
// its capacity of nonces within their lifetime (by default 262 144, a few hundred
// bytes each). Past that an answer is a fault (503), never a replay let through.

#include <cstddef>

#include "host/used_nonces.h"
#include "tools/auth/timed_nonce.h"
#include "tools/store/used_nonces.h"

namespace zx8tool {

class MemoryUsedNonces final : public UsedNonceSet {
public:
    static constexpr size_t kDefaultCapacity = zx8::host::MemoryUsedNonces::kDefaultCapacity;

    explicit MemoryUsedNonces(WallClock clock = SystemSeconds, size_t capacity = kDefaultCapacity);
    Mark Record(std::string_view nonce, int64_t expiresAt) override;
    size_t Remembered() override;

private:
    zx8::host::MemoryUsedNonces set;
};

}  // namespace zx8tool
