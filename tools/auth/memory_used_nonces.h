#pragma once
// The used-nonce set in this process's memory, in shards so that the engine's
// threads rarely wait for each other. Its size is bounded by the rate of
// accepted answers times the nonce lifetime.

#include <array>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/auth/timed_nonce.h"
#include "tools/store/used_nonces.h"

namespace zx8tool {

class MemoryUsedNonces final : public UsedNonceSet {
public:
    explicit MemoryUsedNonces(WallClock clock = SystemSeconds);
    Mark Record(std::string_view nonce, int64_t expiresAt) override;
    size_t Remembered() override;

private:
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, int64_t> expiry;
        // Soonest expiry on top, to forget what has expired without a scan.
        std::priority_queue<std::pair<int64_t, std::string>, std::vector<std::pair<int64_t, std::string>>,
                            std::greater<>>
            order;
    };
    static void Sweep(Shard& shard, int64_t now);

    WallClock clock;
    std::array<Shard, 16> shards;
};

}  // namespace zx8tool
