#include "host/nonce_sequence.h"

#include <cstdint>
#include <cstring>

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

}  // namespace

NonceSequence::NonceSequence() noexcept = default;

bool NonceSequence::Rekey() noexcept { return RandomBytes(keys, sizeof keys); }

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

bool NonceSequence::Next(int64_t second, int32_t& out) noexcept
{
    // Only the count and the key are taken under the lock; the permutation, most of
    // the work, runs outside it, so that the threads of a busy server do not queue.
    uint64_t taken[kRounds];
    uint64_t count = 0;
    {
        std::lock_guard lock(mutex);
        if (second != current) {
            if (second < current) keyed = false;
            current = second;
            issued = 0;
        }
        if (!keyed) keyed = Rekey();
        if (!keyed || issued > UINT32_MAX) return false;
        count = issued++;
        std::memcpy(taken, keys, sizeof taken);
    }
    out = static_cast<int32_t>(Permuted(taken, static_cast<uint32_t>(count), second));
    WipeBytes(taken, sizeof taken);  // the key lives on in the sequence only
    return true;
}

}  // namespace zx8::host
