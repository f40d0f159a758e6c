#pragma once
// The server's nonces: the first number is the issue time, the second a random
// number from the system's generator (drawn in blocks, per thread). Nothing is
// stored when one is issued; an answer names its own nonce's age, and only
// nonces that were answered successfully are remembered (UsedNonceSet), for
// their lifetime.
//
// The plug-in writes the two signed 32-bit numbers in decimal one after the
// other. The time is counted in seconds from 2026-01-01 plus 1 000 000 000, so
// it always has exactly ten digits and no sign: the text splits back after its
// tenth character whatever the second number is, and the count stays below
// 2^31 until 2062.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "host/nonce_source.h"

namespace zx8tool {

// Seconds since the Unix epoch; replaceable so that tests can move time.
using WallClock = std::function<int64_t()>;
int64_t SystemSeconds();

class TimedNonces final : public zx8::host::NonceSource {
public:
    static constexpr int64_t kEpoch = 1767225600;  // 2026-01-01T00:00:00Z
    static constexpr int64_t kBase = 1000000000;

    explicit TimedNonces(std::chrono::seconds lifetime = std::chrono::minutes(5), WallClock clock = SystemSeconds);

    // A new nonce for a challenge. False when the system has no randomness or the
    // clock is outside what the form can carry: a guessable nonce is never issued.
    bool Next(zx8::NoncePair& pair) noexcept override;

    enum class Age { Fresh, NotOurs, Expired, Future };
    struct Checked {
        Age age = Age::NotOurs;
        int64_t expiresAt = 0;  // Unix seconds after which the nonce is no longer accepted
    };
    // Whether the text is a nonce of this form, issued within the lifetime.
    Checked Check(std::string_view text) const;

    std::chrono::seconds Lifetime() const { return lifetime; }
    int64_t Now() const { return clock(); }

    // The issue time of a nonce of this form, in Unix seconds; none for any other text.
    static std::optional<int64_t> IssuedAt(std::string_view text);

private:
    std::chrono::seconds lifetime;
    WallClock clock;
};

}  // namespace zx8tool
