/*
 * Counts open connections in one atomic total and in per-address maps split over shards. Admit
 * takes a place in the total first and then one for the address, and gives the first back if the
 * second is refused. Each successful Admit needs one Release with the same address.
 */
#include "tools/http/connection_limits.h"

#include <netinet/in.h>

#include <cstring>

namespace zx8tool {

ConnectionLimits::Address ConnectionLimits::KeyOf(const sockaddr* address)
{
    Address key{};
    if (address == nullptr) return key;
    if (address->sa_family == AF_INET6) {
        std::memcpy(key.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    } else if (address->sa_family == AF_INET) {
        key[10] = 0xff;
        key[11] = 0xff;
        std::memcpy(key.data() + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    }
    return key;
}

size_t ConnectionLimits::AddressHash::operator()(const Address& a) const noexcept
{
    uint64_t high = 0;
    uint64_t low = 0;
    std::memcpy(&high, a.data(), 8);
    std::memcpy(&low, a.data() + 8, 8);
    const uint64_t mixed = (high ^ (low * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL;
    return static_cast<size_t>(mixed ^ (mixed >> 32));
}

bool ConnectionLimits::Admit(const Address& address)
{
    // Adding before comparing keeps two threads from both taking the last place.
    if (openInAll.fetch_add(1, std::memory_order_relaxed) >= total) {
        openInAll.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    Shard& shard = shards[AddressHash{}(address) % kShards];
    std::lock_guard lock(shard.mutex);
    const auto [entry, added] = shard.open.try_emplace(address, 0u);
    if (entry->second >= perAddress) {
        // A fresh entry can be refused only when the per-address limit is 0; it must not stay
        // behind with a count of 0.
        if (added) shard.open.erase(entry);
        openInAll.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    ++entry->second;
    return true;
}

void ConnectionLimits::Release(const Address& address)
{
    {
        Shard& shard = shards[AddressHash{}(address) % kShards];
        std::lock_guard lock(shard.mutex);
        const auto found = shard.open.find(address);
        // Dropping an entry at 0 keeps the map to addresses with open connections.
        if (found != shard.open.end() && --found->second == 0) shard.open.erase(found);
    }
    openInAll.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace zx8tool
