#include "host/nonce_sequence.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "host/byte_buffer.h"
#include "host/random.h"

namespace zx8::host {

namespace {

// A 64-bit finaliser: every input bit reaches every output bit.
uint64_t Mixed(uint64_t x) noexcept
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

std::atomic<uint64_t> nextSequenceId{1};

}  // namespace

// A thread's counts of one second of one sequence, [next, end), under one key.
struct NonceSequence::Block {
    uint64_t sequence = 0;
    uint64_t keyGeneration = 0;
    int64_t second = std::numeric_limits<int64_t>::min();
    uint64_t next = 0;
    uint64_t end = 0;
};

NonceSequence::NonceSequence() noexcept : id(nextSequenceId.fetch_add(1, std::memory_order_relaxed)) {}

uint32_t NonceSequence::Permuted(const uint64_t (&roundKeys)[kRounds], uint32_t count, int64_t second) noexcept
{
    uint32_t left = count >> 16;
    uint32_t right = count & 0xFFFFu;
    const uint64_t tweak = Mixed(static_cast<uint64_t>(second));
    for (uint64_t key : roundKeys) {
        const uint32_t f = static_cast<uint32_t>(Mixed(key ^ tweak ^ right) >> 48);
        const uint32_t next = left ^ f;
        left = right;
        right = next;
    }
    return (left << 16) | right;
}

bool NonceSequence::ReadKey(uint64_t keyGeneration, uint64_t (&key)[kRounds]) const noexcept
{
    if (generation.load(std::memory_order_acquire) != keyGeneration) return false;
    for (int i = 0; i < kRounds; ++i) key[i] = keys[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return generation.load(std::memory_order_relaxed) == keyGeneration;
}

bool NonceSequence::Refill(int64_t second, Block& block, uint64_t (&key)[kRounds]) noexcept
{
    std::lock_guard lock(mutex);
    if (second != current) {
        if (second < current) keyed = false;
        current = second;
        issued = 0;
    }
    if (!keyed) {
        uint64_t fresh[kRounds];
        keyed = RandomBytes(fresh, sizeof fresh);
        if (keyed) {
            const uint64_t before = generation.load(std::memory_order_relaxed);
            generation.store(before + 1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
            for (int i = 0; i < kRounds; ++i) keys[i].store(fresh[i], std::memory_order_relaxed);
            generation.store(before + 2, std::memory_order_release);
        }
        WipeBytes(fresh, sizeof fresh);
    }
    if (!keyed || issued > UINT32_MAX) return false;
    const uint64_t taken = std::min<uint64_t>(kBlock, uint64_t{UINT32_MAX} + 1 - issued);
    block = Block{id, generation.load(std::memory_order_relaxed), second, issued, issued + taken};
    issued += taken;
    for (int i = 0; i < kRounds; ++i) key[i] = keys[i].load(std::memory_order_relaxed);
    return true;
}

bool NonceSequence::Next(int64_t second, int32_t& out) noexcept
{
    // Counts come from the thread's block; the permutation, most of the work, runs
    // outside the lock. A block is good for its own sequence and second only, and
    // only under the key it was taken with: a new key makes every block stale.
    thread_local Block block;
    uint64_t key[kRounds];
    const bool fromBlock =
        block.sequence == id && block.second == second && block.next < block.end && ReadKey(block.keyGeneration, key);
    if (!fromBlock && !Refill(second, block, key)) return false;
    const uint64_t count = block.next++;
    out = static_cast<int32_t>(Permuted(key, static_cast<uint32_t>(count), second));
    WipeBytes(key, sizeof key);  // the key lives on in the sequence only
    return true;
}

}  // namespace zx8::host
