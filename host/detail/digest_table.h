#pragma once
// The used nonces of one shard of the set in memory: a keyed 128-bit digest and its
// expiry per nonce, in one flat array with open addressing (linear probing). Nothing
// is allocated per nonce; the array grows in steps up to the size planned for the
// shard's share of the capacity, so an idle set costs next to nothing. An expired
// entry is forgotten when a probe meets it or when the table is swept, which it is
// before it would grow; deletion shifts the entries behind it back, so no tombstones
// lengthen the probes. Not safe from many threads: its shard's lock guards it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zx8::host::detail {

struct NonceDigest {
    uint64_t high = 0;
    uint64_t low = 0;
    friend bool operator==(const NonceDigest& a, const NonceDigest& b) { return a.high == b.high && a.low == b.low; }
};

class DigestTable {
public:
    // The table grows to plannedSlots in steps, and past it only if its shard holds
    // far more than its share.
    explicit DigestTable(size_t plannedSlots) noexcept : planned(plannedSlots) {}

    // Whether the digest is held and not expired at now. The expired entries the probe
    // meets are forgotten, `forgotten` adds how many.
    bool Holds(const NonceDigest& digest, int64_t now, size_t& forgotten) noexcept;
    // Adds a digest that Holds just said is not held. Sweeps first when the table is as
    // full as it may be, then grows if it still is: throws std::bad_alloc when it
    // cannot. `forgotten` adds how many expired entries were let go of meanwhile.
    void Add(const NonceDigest& digest, int64_t expiresAt, int64_t now, size_t& forgotten);
    // Forgets every entry expired at now; answers how many.
    size_t Sweep(int64_t now) noexcept;
    // Whether an entry has expired at now (a sweep would forget something).
    bool SomeExpired(int64_t now) const noexcept { return soonest <= now; }

    size_t Size() const noexcept { return count; }
    size_t Slots() const noexcept { return slots.size(); }
    // The slot a probe for the digest starts at, in a table of that many slots.
    static size_t Home(const NonceDigest& digest, size_t slotCount) noexcept
    {
        return static_cast<size_t>(((digest.low >> 32) * slotCount) >> 32);
    }
    static constexpr size_t kFirstSlots = 16;
    // A table is kept at most three quarters full, so that probes stay short.
    static constexpr size_t MostEntries(size_t slotCount) noexcept { return slotCount / 4 * 3 + slotCount % 4 * 3 / 4; }
    // The fewest slots that hold that many entries.
    static size_t SlotsFor(size_t entries) noexcept;

private:
    static constexpr int64_t kEmpty = std::numeric_limits<int64_t>::min();
    struct Entry {
        NonceDigest digest;
        int64_t expiresAt = kEmpty;
    };
    size_t Next(size_t slot) const noexcept { return slot + 1 == slots.size() ? 0 : slot + 1; }
    // The first empty slot of the digest's probe (one that is known not to be held).
    size_t FreeSlotFor(const NonceDigest& digest) const noexcept;
    void Erase(size_t slot) noexcept;
    void Grow();

    std::vector<Entry> slots;
    size_t count = 0;
    size_t planned;
    // No entry expires before it (it may be earlier than the soonest held).
    int64_t soonest = std::numeric_limits<int64_t>::max();
};

}  // namespace zx8::host::detail
