#pragma once
// How a server of this program decides on a request's Authorization values,
// whatever its protocol (`serve` over HTTP, `rtsp-serve` over RTSP): the plug-in
// verifies the answer against the store (through the kit's server facade), the
// nonce it verified must be one of this server's, within its lifetime and not
// used before (remembered with its user), and an address with many failed
// logins waits. A store or used-nonce set that cannot answer is a fault, never
// a refusal. The caller turns the decision into its protocol's response.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/server.h"
#include "tools/auth/login_backoff.h"
#include "tools/auth/timed_nonce.h"
#include "tools/store/used_nonces.h"

namespace zx8tool {

struct AnswerDecision {
    enum class Kind {
        Accepted,    // user is the principal
        Challenge,   // 401 with challenge, or with a fresh one when it is empty
        SlowedDown,  // the address must wait retryAfterSeconds (429 over HTTP)
        StoreFault,  // the store or the used-nonce set could not answer (503 with Retry-After)
        Broken,      // the server cannot check the answer (500)
    };
    Kind kind = Kind::Broken;
    std::string user;
    std::string challenge;
    std::string detail;  // for the log; empty with a Challenge: nothing worth logging
    int64_t retryAfterSeconds = 0;
};

class AnswerCheck {
public:
    // All must outlive the check. Without a backoff, failed logins are not slowed.
    // moduleTellsNonce false: the answer's nonce is read here, strictly, before the
    // plug-in sees the answer.
    AnswerCheck(const zx8::host::Server& server, const TimedNonces& nonces, UsedNonceSet& used, LoginBackoff* backoff,
                bool moduleTellsNonce);

    // The request's Authorization values, in order (none: it carried none), from the client address.
    AnswerDecision operator()(const std::vector<std::string_view>& answers, std::string_view client) const;

private:
    const zx8::host::Server& server;
    const TimedNonces& nonces;
    UsedNonceSet& used;
    LoginBackoff* backoff;
    bool moduleTellsNonce;
};

// The text as it may appear in a log line: printable ASCII kept, anything else
// (control characters, quotes, bytes above 0x7E) as \xHH, at most limit characters.
std::string LogSafe(std::string_view text, size_t limit = 64);

}  // namespace zx8tool
