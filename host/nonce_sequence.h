#pragma once
// The second number of a timed nonce: a per-second counter passed through a
// keyed permutation of the 32-bit numbers (a small Feistel network whose round
// keys come from the system's generator, mixed with the second). Within one
// second of one sequence no number comes twice, so one user never draws the same
// nonce twice however fast it answers; without the key the numbers cannot be
// told in advance. Two sequences (two processes) agree on a number of the same
// second by chance only, one in 2^32 per pair.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zx8::host {

class NonceSequence {
public:
    // Keyed from the system's generator at the first number.
    NonceSequence() noexcept;
    NonceSequence(const NonceSequence&) = delete;
    NonceSequence& operator=(const NonceSequence&) = delete;

    // The next number of the second (any clock's count of seconds). False when the
    // system gives no randomness for a key, or when the second's 2^32 numbers are
    // spent. A clock that steps back takes a new key, so that the seconds it comes
    // back to do not repeat what they gave before. From any thread.
    bool Next(int64_t second, int32_t& out) noexcept;

private:
    static constexpr int kRounds = 6;
    // Counts a thread takes at a time: the lock and the counter's cache line are
    // then met once in so many numbers, not by every worker for every challenge.
    static constexpr uint64_t kBlock = 64;
    struct Block;
    static uint32_t Permuted(const uint64_t (&roundKeys)[kRounds], uint32_t count, int64_t second) noexcept;
    // A new block of counts for the second into the thread's block, and the key it goes with.
    bool Refill(int64_t second, Block& block, uint64_t (&key)[kRounds]) noexcept;
    // The key of the generation, unless a new key has come since.
    bool ReadKey(uint64_t keyGeneration, uint64_t (&key)[kRounds]) const noexcept;

    const uint64_t id;  // tells a thread's block of this sequence from one of another
    std::mutex mutex;   // over a refill and a new key
    // Even while the key stands, odd while a new one is written; readers outside
    // the lock copy the key and look that the generation did not move meanwhile.
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> keys[kRounds] = {};
    bool keyed = false;   // keys drawn
    int64_t current = 0;  // the second counted now
    uint64_t issued = 0;  // numbers given out in it, in blocks
};

}  // namespace zx8::host
