#pragma once
// Where the server's nonces come from, and what a source can tell of a nonce it
// issued. The plug-in asks the host context for a pair of numbers and writes them
// into the challenge, the first then the second in decimal (NonceText). The
// server facade asks the source, through Examine, whether the nonce an answer
// verified is one of its own and still young; TimedNonces (host/timed_nonces.h)
// reads that from the nonce itself and is the facade's default.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "interfaces/nonce_source.h"

namespace zx8::host {

enum class NonceAge {
    Fresh,    // issued here, within its lifetime
    NotOurs,  // not of this source's form
    Expired,  // older than its lifetime
    Future,   // dated later than the clock allows
    Unknown,  // the source cannot tell (it keeps no time): the facade treats it as a fault
};
const char* NonceAgeName(NonceAge age) noexcept;

struct NonceCheck {
    NonceAge age = NonceAge::Unknown;
    int64_t expiresAt = 0;  // Unix seconds after which a Fresh nonce is no longer accepted
};

class NonceSource {
public:
    virtual ~NonceSource() = default;
    // A new pair; nothing when none can be made (the challenge then carries 0 and
    // 0, which no source accepts back). Called from any thread.
    virtual bool Next(NoncePair& pair) noexcept = 0;
    // Whether the nonce text (as the plug-in verified it) is one of this source's,
    // and until when. A source that cannot tell answers Unknown. Called from any thread.
    virtual NonceCheck Examine(std::string_view nonce) const noexcept;
};

// Pairs from the system's random generator (getrandom, BCryptGenRandom), which
// carry no time: Examine answers Unknown. For a host that checks freshness itself.
std::shared_ptr<NonceSource> RandomNonces();

// The nonce's text as the plug-in writes it into the challenge.
std::string NonceText(NoncePair pair);

}  // namespace zx8::host
