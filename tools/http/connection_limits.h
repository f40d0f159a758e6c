#pragma once
// The engine's connection limits, in all and per client address, kept across
// all of its workers: each worker accepts on a listening socket of its own, so
// no one worker's count could say how many a client holds.

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace zx8tool {

class ConnectionLimits {
public:
    ConnectionLimits(unsigned total, unsigned perAddress) : total(total), perAddress(perAddress) {}

    // A 16-byte form of the peer's address: IPv4 as IPv4-mapped IPv6.
    using Address = std::array<uint8_t, 16>;
    static Address KeyOf(const sockaddr* address);

    // Takes a place for a connection from the address; false, taking none, when
    // either limit is reached.
    bool Admit(const Address& address);
    // Gives back a place that Admit took.
    void Release(const Address& address);

private:
    struct AddressHash {
        size_t operator()(const Address& a) const noexcept;
    };
    // Per-address counts in shards, so that workers admitting connections from
    // different addresses seldom wait for each other.
    struct Shard {
        std::mutex mutex;
        std::unordered_map<Address, unsigned, AddressHash> open;
    };
    static constexpr size_t kShards = 16;

    const unsigned total;
    const unsigned perAddress;
    std::atomic<unsigned> openInAll{0};
    std::array<Shard, kShards> shards;
};

}  // namespace zx8tool
