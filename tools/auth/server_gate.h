#pragma once
// The one server-side decision on a request's Authorization values, whatever
// the protocol (`serve` over HTTP, `rtsp-serve` over RTSP). The gate owns what
// the decision needs: the kit's server facade on the plug-in, this server's
// timed nonces, the used-nonce set and the back-off for failed logins (by user
// and by address; the protocol finds the client behind a trusted proxy). The
// plug-in verifies the answer against the store; the nonce it verified must be
// one of this server's, within its lifetime and not used before (remembered
// with its user). A store or used-nonce set that cannot answer is a fault,
// never a refusal. A protocol only speaks the decision: the status and the
// header are the same in HTTP and RTSP.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/module.h"
#include "host/server.h"
#include "host/timed_nonces.h"
#include "host/used_nonces.h"
#include "tools/auth/client_address.h"
#include "tools/auth/login_backoff.h"
#include "tools/common/metrics.h"
#include "tools/store/user_store.h"

namespace zx8tool {

struct GateSettings {
    std::string realm;
    std::shared_ptr<UserStore> store;  // open, its realm checked
    int nonceLifetimeSeconds = 300;
    int retryAfterSeconds = 2;  // told with a 503
    // Where answered nonces are remembered; none: the store's shared set when it
    // offers one, else this process's memory.
    std::shared_ptr<zx8::host::UsedNonceSet> used;
    // Peers whose forwarding header names the client (none: every peer is the client).
    TrustedProxies trustedProxies;
    // Where decisions, store latency and faults are counted; none: not counted.
    Metrics* metrics = nullptr;
    Protocol protocol = Protocol::Http;  // the label they are counted under
    // Facades on the plug-in, one for each thread that uses the gate (the first
    // thread takes the first, and so on, round them): the pool of exchange slots
    // of each, and its lock, then stay with one thread.
    unsigned facades = 1;
    // The answered nonces this process keeps in memory when the store shares none;
    // past it an answer is a fault (503), never a replay let through.
    size_t usedNonceLimit = zx8::host::MemoryUsedNonces::kDefaultCapacity;
};

struct GateDecision {
    enum class Kind {
        Accepted,    // user is the principal
        Challenged,  // 401 with the challenge in WWW-Authenticate
        SlowedDown,  // 429 with Retry-After: too many failed logins (LoginBackoff)
        StoreFault,  // 503 with Retry-After: the store or the used-nonce set could not answer
        Broken,      // 500: the server cannot check answers or make challenges
    };
    Kind kind = Kind::Broken;
    std::string user;               // Accepted: the principal
    std::string challenge;          // Challenged: the WWW-Authenticate value
    std::string nextChallenge;      // Accepted with Next::Challenge: one for the next request (empty: none made)
    int64_t retryAfterSeconds = 0;  // SlowedDown and StoreFault
    std::string detail;             // why, for the log; empty: nothing worth logging
    std::string claimedUser;        // the user name the answer claims, as sent (for the log)

    // What the request came to, for the log and the metrics: verified, refused,
    // slowed_down or fault.
    const char* VerdictName() const;
    // The user a log line names: the principal, else the name the answer claims.
    const std::string& UserForLog() const { return kind == Kind::Accepted ? user : claimedUser; }

    // The status code of the answer: 200 when Accepted, else 401, 429, 503 or 500.
    int Status() const;
    struct Header {
        std::string name;  // empty: none
        std::string value;
    };
    // The one header a refusal carries: WWW-Authenticate, Retry-After, or none.
    Header RefusalHeader() const&;
    // The same, the challenge moved out rather than copied.
    Header RefusalHeader() &&;
};

// Safe to use from several threads at once; the module must outlive the gate.
class ServerGate {
public:
    ServerGate(const zx8::host::Module& module, GateSettings settings);
    ServerGate(const ServerGate&) = delete;
    ServerGate& operator=(const ServerGate&) = delete;

    // Whether an accepted answer comes with a fresh challenge for the client's next
    // request (HTTP sends it in a header; RTSP has nowhere to, and makes none).
    enum class Next { Challenge, None };
    // The request's Authorization values, in order (none: it carried none), from
    // the client address. Never throws: what fails unexpectedly is Broken.
    GateDecision Check(const std::vector<std::string_view>& answers, std::string_view client,
                       Next next = Next::None) const;
    // A fresh challenge: Challenged, or Broken when none can be made.
    GateDecision Challenge() const;

    const std::string& Realm() const { return settings.realm; }
    // Where the store is: a file path or a URI without its password.
    const std::string& StoreLocation() const { return settings.store->Location(); }
    // For the protocol to find the client behind a trusted proxy before it asks.
    const TrustedProxies& Proxies() const { return settings.trustedProxies; }
    // Answered nonces remembered now (expired ones may still be counted until swept).
    size_t RememberedNonces() const { return used->Remembered(); }
    // Client addresses that must wait before their next answer is looked at.
    size_t AddressesUnderBackoff() const { return backoff.Waiting(); }

private:
    GateDecision Decide(const std::vector<std::string_view>& answers, std::string_view client,
                        std::string& claimed) const;
    GateDecision MakeChallenge() const;
    void Count(const GateDecision& decision, bool answered) const;

    GateSettings settings;
    std::shared_ptr<zx8::host::TimedNonces> nonces;
    std::shared_ptr<zx8::host::UsedNonceSet> used;
    const zx8::host::Server& Facade() const;

    std::vector<std::unique_ptr<zx8::host::Server>> servers;
    mutable LoginBackoff backoff;  // locks for itself
    // Whether the plug-in tells which nonce it verified; otherwise the answer's
    // nonce is read here, strictly, before the plug-in sees the answer.
    bool moduleTellsNonce;
};

}  // namespace zx8tool
