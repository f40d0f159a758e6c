#pragma once
// Nonces that carry their issue time: the first number is the time, the second
// the next number of the second from a NonceSequence (host/nonce_sequence.h):
// never the same twice within a second of one process, and unpredictable. Nothing
// is stored when one is issued; an answer names its own nonce's age, and only
// nonces whose answers were accepted are remembered (host/used_nonces.h), for
// their lifetime.
//
// The plug-in writes the two signed 32-bit numbers in decimal one after the
// other. The time is counted in seconds from 2026-01-01 plus 1 000 000 000, so
// it always has exactly ten digits and no sign: the text splits back after its
// tenth character whatever the second number is, and the count stays below
// 2^31 until 2062. Peers and other servers rely on this form.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "host/nonce_sequence.h"
#include "host/nonce_source.h"

namespace zx8::host {

// Seconds since the Unix epoch; replaceable so that tests can move time.
using WallClock = std::function<int64_t()>;
int64_t SystemSeconds();

class TimedNonces final : public NonceSource {
public:
    static constexpr int64_t kEpoch = 1767225600;  // 2026-01-01T00:00:00Z
    static constexpr int64_t kBase = 1000000000;
    // A nonce from another server of a farm whose clock runs ahead of this one, by
    // as much as a farm's servers may differ (30 s), is not a forgery.
    static constexpr int64_t kAllowedSkew = 30;

    explicit TimedNonces(std::chrono::seconds lifetime = std::chrono::minutes(5), WallClock clock = SystemSeconds);

    // A new nonce for a challenge. False when the system has no randomness for the
    // sequence's key or the clock is outside what the form can carry: a guessable
    // nonce is never issued.
    bool Next(NoncePair& pair) noexcept override;
    // Whether the text is a nonce of this form, issued within the lifetime.
    NonceCheck Examine(std::string_view nonce) const noexcept override;

    std::chrono::seconds Lifetime() const noexcept { return lifetime; }
    int64_t Now() const { return clock(); }

    // The issue time of a nonce of this form, in Unix seconds; none for any other text.
    static std::optional<int64_t> IssuedAt(std::string_view text) noexcept;

private:
    std::chrono::seconds lifetime;
    WallClock clock;
    NonceSequence sequence;
};

}  // namespace zx8::host
