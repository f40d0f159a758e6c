#pragma once
// The server facade: challenge a request, verify an Authorization value against
// the host's credential store, and hold every answer to single use. Every
// verification uses a fresh authenticator object (an object's verdict carries over
// to its next exchange); a challenge uses one that has only ever challenged, and so
// has no verdict to carry over. A Server may be used from many threads at once; it shares the
// module's ownership, so the host's Module object may go before it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/com_ptr.h"
#include "host/credential_store.h"
#include "host/module.h"
#include "host/nonce_source.h"
#include "host/pending.h"
#include "host/status.h"
#include "host/used_nonces.h"
#include "interfaces/property_set.h"

namespace zx8::host {

namespace detail {
class ServerCore;
}

struct ServerOptions {
    std::string realm;                         // names::kRealm
    std::shared_ptr<CredentialStore> store{};  // needed to verify; a challenge needs none
    std::string databaseId = "default";        // names::kDatabaseId, as the plug-in hands it back

    // Single use. By default every nonce carries its issue time (TimedNonces with
    // nonceLifetime), and an answer is accepted only when the nonce the plug-in
    // verified is one of this form, younger than its lifetime and not answered
    // before (usedNonces remembers it, with its user, until it expires). A replayed
    // or expired answer is refused with kStaleNonce and a fresh challenge; a set
    // that cannot answer, or a source that cannot tell a nonce's age, is a fault.
    std::shared_ptr<NonceSource> nonces{};  // none: TimedNonces(nonceLifetime)
    // The older form of the host's own check, synchronous: asked after the plug-in
    // verified an answer, with the nonce it verified; false refuses the answer as
    // stale, an exception is a fault. Given, it replaces the kit's check.
    std::function<bool(std::string_view nonce)> nonceFresh{};
    std::chrono::seconds nonceLifetime = std::chrono::minutes(5);
    std::shared_ptr<UsedNonceSet> usedNonces{};  // none: ProcessUsedNonces(), shared by the process
    // True: the kit checks no nonce and the host checks Verification::nonce itself.
    bool hostChecksNonces = false;

    // Verify's deadline (zero: none): a store (or used-nonce set) that has not
    // answered by then makes the verification a fault with kTimedOut.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Where VerifyLater's done runs; none: on the thread that completes the exchange.
    Executor executor{};
};

struct ChallengeResult {
    Status status;      // S_OK when value holds the challenge
    std::string value;  // the WWW-Authenticate value
};

enum class Verdict { Verified, Refused, Fault };
const char* VerdictName(Verdict verdict) noexcept;

struct Verification {
    Verdict verdict = Verdict::Fault;
    // What ended the exchange: with a fault never a success (kStoreFault, kTimedOut,
    // E_NOINTERFACE, ...); kStaleNonce for an answer refused as replayed or expired.
    Status status = E_FAIL;
    std::string user;                  // the principal's name when verified
    std::optional<std::string> nonce;  // the nonce the plug-in verified, when the module tells it
    std::string challenge;             // with a refusal: the fresh WWW-Authenticate value to send
    // Why it was refused or failed: for the host's log only, never for a client.
    std::string detail;
};

class Server {
public:
    // The module's loaded file is shared: a temporary Module, or one moved or
    // destroyed afterwards, leaves the Server working.
    Server(const Module& module, ServerOptions options);

    // The WWW-Authenticate value for a request that carries no answer.
    ChallengeResult Challenge() const;
    // Verifies the Authorization value; waits for the store when it answers later
    // from another thread, at most options.timeout (or the timeout given; zero:
    // no deadline). A store
    // that answers on this thread's own event loop needs VerifyLater instead.
    Verification Verify(std::string_view authorization) const;
    Verification Verify(std::string_view authorization, std::chrono::milliseconds timeout) const;
    // Returns at once; done runs exactly once (through options.executor when there
    // is one), unless the Pending is cancelled first. done must not throw.
    Pending VerifyLater(std::string_view authorization, std::function<void(Verification)> done) const;

    const ServerOptions& Options() const noexcept;

private:
    // The options, the set-ups every exchange reads and the pool of exchange slots,
    // shared by copies of the Server and by exchanges still running.
    std::shared_ptr<detail::ServerCore> core;
};

}  // namespace zx8::host
