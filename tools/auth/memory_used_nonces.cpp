/*
 * Remembers used nonces until they expire: a nonce's hash picks its shard, and under that shard's
 * lock expired entries are swept before the new one is tried.
 */
#include "tools/auth/memory_used_nonces.h"

#include <functional>

namespace zx8tool {

MemoryUsedNonces::MemoryUsedNonces(WallClock clock) : clock(std::move(clock)) {}

void MemoryUsedNonces::Sweep(Shard& shard, int64_t now)
{
    while (!shard.order.empty() && shard.order.top().first <= now) {
        auto found = shard.expiry.find(shard.order.top().second);
        if (found != shard.expiry.end() && found->second <= now) shard.expiry.erase(found);
        shard.order.pop();
    }
}

UsedNonceSet::Mark MemoryUsedNonces::Record(std::string_view nonce, int64_t expiresAt)
{
    try {
        Shard& shard = shards[std::hash<std::string_view>{}(nonce) % shards.size()];
        const int64_t now = clock();
        std::lock_guard lock(shard.mutex);
        Sweep(shard, now);
        // An entry already there keeps its first expiry. After the sweep above, at now = 100 a
        // nonce that expired at 100 is gone and counts as fresh, while one expiring at 101 is a
        // replay.
        auto [at, added] = shard.expiry.try_emplace(std::string(nonce), expiresAt);
        if (!added) return Mark::AlreadyUsed;
        try {
            shard.order.emplace(expiresAt, at->first);
        } catch (...) {
            // Without an order entry the nonce would never be swept, and a retry after this Fault
            // would be told AlreadyUsed.
            shard.expiry.erase(at);
            throw;
        }
        return Mark::Fresh;
    } catch (...) {
        return Mark::Fault;  // out of memory: the answer is not accepted
    }
}

size_t MemoryUsedNonces::Remembered()
{
    const int64_t now = clock();
    size_t count = 0;
    for (Shard& shard : shards) {
        std::lock_guard lock(shard.mutex);
        Sweep(shard, now);
        count += shard.expiry.size();
    }
    return count;
}

}  // namespace zx8tool
