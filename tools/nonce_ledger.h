#pragma once
// The server's record of the nonces it has issued. A nonce is good for one
// answer within its lifetime; an answer that names any other nonce is a replay
// or a forgery and is challenged afresh.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/nonce_source.h"

namespace zx8tool {

class NonceLedger final : public zx8::host::NonceSource {
public:
    using Clock = std::chrono::steady_clock;

    explicit NonceLedger(Clock::duration lifetime = std::chrono::minutes(5), size_t capacity = 100000);

    // Two random numbers, recorded under their text (first then second, in decimal).
    // Throws when the system has no randomness: a guessable nonce is never issued.
    zx8::NoncePair Issue();
    // Issue for the plug-in: false instead of an exception.
    bool Next(zx8::NoncePair& pair) noexcept override;

    // True once for a nonce issued within its lifetime; it is forgotten either way.
    bool Consume(const std::string& nonce);

    // The nonce's text as the plug-in writes it into the challenge.
    static std::string TextOf(zx8::NoncePair pair);

    size_t Outstanding();

private:
    void ForgetExpired(Clock::time_point now);

    const Clock::duration lifetime;
    const size_t capacity;
    std::mutex mutex;
    std::unordered_map<std::string, Clock::time_point> issued;
    std::deque<std::pair<Clock::time_point, std::string>> order;  // oldest first
};

}  // namespace zx8tool
