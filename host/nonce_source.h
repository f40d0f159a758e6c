#pragma once
// Where the server's nonces come from. The plug-in asks the host context for a
// pair of numbers and writes them into the challenge, the first then the second
// in decimal (NonceText). A host that keeps a freshness ledger records each pair
// it hands out.

#include <memory>
#include <string>

#include "interfaces/nonce_source.h"

namespace zx8::host {

class NonceSource {
public:
    virtual ~NonceSource() = default;
    // A new pair; nothing when none can be made (the challenge then carries 0 and
    // 0, which a host's ledger never accepts). Called from any thread.
    virtual bool Next(NoncePair& pair) noexcept = 0;
};

// Pairs from the system's random generator (getrandom, BCryptGenRandom).
std::shared_ptr<NonceSource> RandomNonces();

// The nonce's text as the plug-in writes it into the challenge.
std::string NonceText(NoncePair pair);

}  // namespace zx8::host
