#pragma once
// The second number of a timed nonce: a per-second counter passed through a
// keyed permutation of the 32-bit numbers (a small Feistel network whose round
// keys come from the system's generator, mixed with the second). Within one
// second of one sequence no number comes twice, so one user never draws the same
// nonce twice however fast it answers; without the key the numbers cannot be
// told in advance. Two sequences (two processes) agree on a number of the same
// second by chance only, one in 2^32 per pair.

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
    // back to do not repeat what they gave before.
    bool Next(int64_t second, int32_t& out) noexcept;

private:
    static constexpr int kRounds = 6;
    static uint32_t Permuted(const uint64_t (&roundKeys)[kRounds], uint32_t count, int64_t second) noexcept;
    bool Rekey() noexcept;

    std::mutex mutex;
    uint64_t keys[kRounds] = {};
    bool keyed = false;   // keys drawn
    int64_t current = 0;  // the second counted now
    uint64_t issued = 0;  // numbers given in it
};

}  // namespace zx8::host
