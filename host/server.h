#pragma once
// The server facade: challenge a request, verify an Authorization value against
// the host's credential store. Every call uses a fresh authenticator object (an
// object's verdict carries over to its next exchange). A Server may be used from
// many threads at once; the Module must outlive it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/com_ptr.h"
#include "host/credential_store.h"
#include "host/module.h"
#include "host/nonce_source.h"
#include "host/status.h"
#include "interfaces/property_set.h"

namespace zx8::host {

namespace detail {
class ServerCore;
}

struct ServerOptions {
    std::string realm;                         // names::kRealm
    std::shared_ptr<CredentialStore> store{};  // needed to verify; a challenge needs none
    std::string databaseId = "default";        // names::kDatabaseId, as the plug-in hands it back
    std::shared_ptr<NonceSource> nonces{};     // none: RandomNonces()
    // Asked after the plug-in verified an answer, with the nonce it verified (taken
    // from the module, never re-parsed): false refuses the answer as stale. Needs a
    // module that tells its verified nonce; otherwise every verification is a fault.
    std::function<bool(std::string_view nonce)> nonceFresh{};
};

struct ChallengeResult {
    Status status;      // S_OK when value holds the challenge
    std::string value;  // the WWW-Authenticate value
};

enum class Verdict { Verified, Refused, Fault };
const char* VerdictName(Verdict verdict) noexcept;

struct Verification {
    Verdict verdict = Verdict::Fault;
    Status status;                     // what ended the exchange, or what failed
    std::string user;                  // the principal's name when verified
    std::optional<std::string> nonce;  // the nonce the plug-in verified, when the module tells it
    std::string challenge;             // with a refusal: the fresh WWW-Authenticate value to send
    std::string detail;                // why it was refused or failed, for the host's log
};

class Server {
public:
    Server(const Module& module, ServerOptions options);

    // The WWW-Authenticate value for a request that carries no answer.
    ChallengeResult Challenge() const;
    // Verifies the Authorization value; waits for the store when it answers later
    // from another thread. A store that answers on this thread's own event loop
    // needs VerifyLater instead.
    Verification Verify(std::string_view authorization) const;
    // Returns at once; done runs exactly once, on the thread that completes the
    // exchange (this one, or the store's). done must not throw.
    void VerifyLater(std::string_view authorization, std::function<void(Verification)> done) const;

    const ServerOptions& Options() const noexcept;

private:
    // The options, the set-ups every exchange reads and the pool of exchange slots,
    // shared by copies of the Server and by exchanges still running.
    std::shared_ptr<detail::ServerCore> core;
};

}  // namespace zx8::host
