// The table behind each shard of the used-nonce set in memory, with digests chosen
// for the slot their probe starts at: runs that wrap past the last slot, entries
// forgotten at the start or in the middle of a run, growth to the planned size and
// past it, and a long random run checked against a plain map.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/detail/digest_table.h"

namespace kittest {
namespace {

using zx8::host::detail::DigestTable;
using zx8::host::detail::NonceDigest;

uint64_t Mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A digest, distinct for each tag, whose probe starts at `home` in a table of `slots`.
NonceDigest At(size_t home, uint64_t tag, size_t slots = DigestTable::kFirstSlots)
{
    for (uint64_t i = 0;; ++i) {
        const NonceDigest digest{tag, Mix(tag * 1000003 + i)};
        if (DigestTable::Home(digest, slots) == home) return digest;
    }
}

bool Holds(DigestTable& table, const NonceDigest& digest, int64_t now)
{
    size_t forgotten = 0;
    return table.Holds(digest, now, forgotten);
}

TEST(DigestTable, EntriesForgottenInARunThatWrapsLeaveTheOnesBehindThemFound)
{
    // In 16 slots: x at 15, y at 0, z at 1, w at 2, v at 3, u at 4; x and v expire at 10.
    struct Placed {
        size_t home;
        int64_t expiresAt;
    } const placed[] = {{15, 10}, {15, 20}, {0, 20}, {15, 20}, {1, 10}, {2, 20}};
    enum class Way { Probe, Sweep };
    for (const Way way : {Way::Probe, Way::Sweep}) {
        const std::string name = way == Way::Probe ? "forgotten by probes" : "forgotten by a sweep";
        DigestTable table(1024);
        std::vector<NonceDigest> digests;
        size_t forgotten = 0;
        for (const Placed& p : placed) {
            digests.push_back(At(p.home, digests.size() + 1));
            ASSERT_FALSE(table.Holds(digests.back(), 0, forgotten)) << name;
            table.Add(digests.back(), p.expiresAt, 0, forgotten);
        }
        ASSERT_EQ(table.Slots(), 16u);
        if (way == Way::Sweep) {
            EXPECT_EQ(table.Sweep(10), 2u) << name;
        }
        // y's probe meets x first, u's meets v.
        for (size_t i : {1, 2, 3, 5}) EXPECT_TRUE(table.Holds(digests[i], 10, forgotten)) << name << ": " << i;
        for (size_t i : {0, 4}) EXPECT_FALSE(table.Holds(digests[i], 10, forgotten)) << name << ": " << i;
        EXPECT_EQ(forgotten, way == Way::Probe ? 2u : 0u) << name;
        EXPECT_EQ(table.Size(), 4u) << name;
        // Nothing else held: a digest probing from 15 runs past all of them to a free slot.
        EXPECT_FALSE(Holds(table, At(15, 99), 10)) << name;
        EXPECT_EQ(table.Sweep(10), 0u) << name;
        EXPECT_EQ(table.Size(), 4u) << name;
    }
}

TEST(DigestTable, ItGrowsInStepsToItsPlanThenPastItAndSweepsBeforeGrowing)
{
    DigestTable table(20);
    EXPECT_EQ(table.Slots(), 0u);  // nothing allocated before the first nonce
    size_t forgotten = 0;
    std::vector<NonceDigest> digests;
    const auto add = [&](size_t n, int64_t expiresAt, int64_t now) {
        for (size_t i = 0; i < n; ++i) {
            digests.push_back(NonceDigest{digests.size() + 1, Mix(digests.size())});
            table.Add(digests.back(), expiresAt, now, forgotten);
        }
    };
    add(12, 100, 0);
    EXPECT_EQ(table.Slots(), 16u);
    add(1, 100, 0);
    EXPECT_EQ(table.Slots(), 20u);  // the plan, not the next double
    add(2, 100, 0);
    EXPECT_EQ(table.Slots(), 20u);
    add(1, 100, 0);
    EXPECT_EQ(table.Slots(), 40u);  // held are never dropped for room: past the plan
    for (const NonceDigest& digest : digests) EXPECT_TRUE(Holds(table, digest, 0));
    EXPECT_EQ(forgotten, 0u);

    // Full of expired ones, it sweeps instead.
    DigestTable expired(1024);
    digests.clear();
    const auto addTo = [&](size_t n, int64_t expiresAt, int64_t now) {
        for (size_t i = 0; i < n; ++i) {
            digests.push_back(NonceDigest{digests.size() + 1, Mix(digests.size())});
            expired.Add(digests.back(), expiresAt, now, forgotten);
        }
    };
    addTo(12, 10, 0);
    EXPECT_FALSE(expired.SomeExpired(9));
    EXPECT_TRUE(expired.SomeExpired(10));
    addTo(1, 30, 10);
    EXPECT_EQ(expired.Slots(), 16u);
    EXPECT_EQ(forgotten, 12u);
    EXPECT_EQ(expired.Size(), 1u);
    EXPECT_FALSE(expired.SomeExpired(29));
    EXPECT_TRUE(Holds(expired, digests.back(), 29));
}

// Many digests crowded onto few homes, each added when not held, with expiries a few
// seconds ahead; every answer is checked against a map of what should be held.
TEST(DigestTable, ALongRandomRunAgreesWithAPlainMap)
{
    std::mt19937_64 random(7);
    DigestTable table(64);
    std::map<uint64_t, int64_t> expiry;  // by tag
    std::vector<NonceDigest> pool;
    for (uint64_t tag = 1; tag <= 300; ++tag) pool.push_back(NonceDigest{tag, Mix(tag % 40)});  // 40 homes only
    int64_t now = 0;
    size_t added = 0, forgotten = 0;
    for (int step = 0; step < 200000; ++step) {
        if (step % 97 == 0) ++now;
        if (step % 5003 == 0) forgotten += table.Sweep(now);
        const NonceDigest& digest = pool[random() % pool.size()];
        const auto known = expiry.find(digest.high);
        const bool live = known != expiry.end() && known->second > now;
        ASSERT_EQ(table.Holds(digest, now, forgotten), live) << "step " << step;
        if (!live) {
            const int64_t expiresAt = now + 1 + static_cast<int64_t>(random() % 8);
            table.Add(digest, expiresAt, now, forgotten);
            expiry[digest.high] = expiresAt;
            ++added;
        }
        ASSERT_EQ(table.Size(), added - forgotten) << "step " << step;
    }
    forgotten += table.Sweep(now);
    size_t live = 0;
    for (const auto& [tag, expiresAt] : expiry) live += expiresAt > now;
    EXPECT_EQ(table.Size(), live);
    EXPECT_EQ(added - forgotten, live);
    EXPECT_LE(table.Slots(), 512u);  // at most 300 held: grown for what is held, not for what came
}

}  // namespace
}  // namespace kittest
