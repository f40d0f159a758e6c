#include "host/detail/digest_table.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace zx8::host::detail {

namespace {

// Home multiplies 32 bits of the digest by the slot count.
constexpr uint64_t kMostSlots = uint64_t{1} << 32;

}  // namespace

size_t DigestTable::SlotsFor(size_t entries) noexcept
{
    const uint64_t most = std::min<uint64_t>(entries, kMostSlots / 4 * 3);
    return static_cast<size_t>(std::min<uint64_t>((4 * most + 2) / 3, SIZE_MAX));
}

bool DigestTable::Holds(const NonceDigest& digest, int64_t now, size_t& forgotten) noexcept
{
    if (slots.empty()) return false;
    size_t at = Home(digest, slots.size());
    while (slots[at].expiresAt != kEmpty) {
        if (slots[at].expiresAt <= now) {
            Erase(at);  // what stood behind it has moved up: the same slot again
            ++forgotten;
            continue;
        }
        if (slots[at].digest == digest) return true;
        at = Next(at);
    }
    return false;
}

void DigestTable::Add(const NonceDigest& digest, int64_t expiresAt, int64_t now, size_t& forgotten)
{
    if (count + 1 > MostEntries(slots.size())) {
        if (SomeExpired(now)) forgotten += Sweep(now);
        if (count + 1 > MostEntries(slots.size())) Grow();
    }
    Entry& entry = slots[FreeSlotFor(digest)];
    entry.digest = digest;
    entry.expiresAt = std::max(expiresAt, kEmpty + 1);
    ++count;
    soonest = std::min(soonest, entry.expiresAt);
}

size_t DigestTable::Sweep(int64_t now) noexcept
{
    const size_t n = slots.size();
    if (n == 0) return 0;
    // A slot empty before the sweep starts no probe run in the middle: from there on,
    // every entry's home comes before the entry itself.
    size_t start = 0;
    while (slots[start].expiresAt != kEmpty) ++start;
    size_t freed = 0;
    int64_t next = std::numeric_limits<int64_t>::max();
    for (Entry& entry : slots) {
        if (entry.expiresAt == kEmpty) continue;
        if (entry.expiresAt <= now) {
            entry.expiresAt = kEmpty;
            ++freed;
        } else {
            next = std::min(next, entry.expiresAt);
        }
    }
    soonest = next;
    if (freed == 0) return 0;
    count -= freed;
    // The holes cut probe runs: in probe order, each entry moves up to the first free
    // slot after its home, as if added anew.
    for (size_t at = Next(start); at != start; at = Next(at)) {
        if (slots[at].expiresAt == kEmpty) continue;
        size_t to = Home(slots[at].digest, n);
        while (to != at && slots[to].expiresAt != kEmpty) to = Next(to);
        if (to != at) {
            slots[to] = slots[at];
            slots[at].expiresAt = kEmpty;
        }
    }
    return freed;
}

size_t DigestTable::FreeSlotFor(const NonceDigest& digest) const noexcept
{
    size_t at = Home(digest, slots.size());
    while (slots[at].expiresAt != kEmpty) at = Next(at);
    return at;
}

void DigestTable::Erase(size_t hole) noexcept
{
    const size_t n = slots.size();
    for (size_t at = Next(hole); slots[at].expiresAt != kEmpty; at = Next(at)) {
        // It fills the hole when its probe passes the hole: the hole lies between its
        // home and where it stands.
        const size_t home = Home(slots[at].digest, n);
        if ((at + n - home) % n >= (at + n - hole) % n) {
            slots[hole] = slots[at];
            hole = at;
        }
    }
    slots[hole].expiresAt = kEmpty;
    --count;
}

void DigestTable::Grow()
{
    const size_t now = slots.size();
    size_t grown = now == 0 ? kFirstSlots : now < planned ? std::min(2 * now, planned) : 2 * now;
    while (MostEntries(grown) < count + 1) grown *= 2;
    if (grown > static_cast<size_t>(std::min<uint64_t>(kMostSlots, slots.max_size()))) throw std::bad_alloc();
    std::vector<Entry> old(grown);
    old.swap(slots);
    for (const Entry& entry : old) {
        if (entry.expiresAt != kEmpty) slots[FreeSlotFor(entry.digest)] = entry;
    }
}

}  // namespace zx8::host::detail
