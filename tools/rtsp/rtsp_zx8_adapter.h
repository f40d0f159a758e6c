#pragma once
// The only place where the RTSP parts meet the host kit: one server-side check
// of a request's Authorization values, and one client-side answer to a
// challenge, on the kit's server and client facades. The server side is
// `serve`'s (AnswerCheck): the same stores, nonces and single use, and a store
// that cannot answer is a fault, never a refusal. Everything else in rtsp_*
// speaks in these small results.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/module.h"
#include "host/server.h"
#include "tools/auth/answer_check.h"
#include "tools/auth/login_backoff.h"
#include "tools/auth/timed_nonce.h"
#include "tools/client/client_prompt.h"
#include "tools/client/preference_store.h"
#include "tools/store/used_nonces.h"
#include "tools/store/user_store.h"

namespace zx8tool::rtsp {

struct GateVerdict {
    enum class Kind {
        Accepted,    // user is the principal
        Challenged,  // 401 with challenge
        SlowedDown,  // 429 with Retry-After: too many failed logins from the address
        StoreFault,  // 503 with Retry-After: the store or the used-nonce set could not answer
        Fault,       // 500: the server cannot check answers or make challenges
    };
    Kind kind = Kind::Fault;
    std::string user;
    std::string challenge;  // the WWW-Authenticate value to send
    std::string note;       // why it was challenged, or what failed, for the log; may be empty
    int64_t retryAfterSeconds = 0;
};

struct GateSettings {
    std::string realm;
    std::shared_ptr<UserStore> store;  // open, its realm checked (OpenUserStore, as `serve` opens it)
    int nonceLifetimeSeconds = 300;
    int retryAfterSeconds = 2;  // told with a 503
};

// The server side: verifies answers against the store, issues challenges.
// Safe to use from several threads at once; the module must outlive it.
class Zx8Gate {
public:
    Zx8Gate(const zx8::host::Module& module, GateSettings settings);

    // A request's Authorization values, in order (none: it carried none), from the
    // client address -> a verdict.
    GateVerdict Check(const std::vector<std::string>& authorizations, const std::string& client) const;
    // A fresh challenge: Challenged, or Fault when none can be made.
    GateVerdict Challenge() const;
    // Answered nonces remembered now (expired ones may still be counted until swept).
    size_t RememberedNonces() const { return used->Remembered(); }

private:
    GateSettings settings;
    std::shared_ptr<TimedNonces> nonces;
    std::shared_ptr<UsedNonceSet> used;
    std::unique_ptr<zx8::host::Server> server;
    std::unique_ptr<LoginBackoff> backoff;
    std::unique_ptr<AnswerCheck> check;
};

struct AnswererSettings {
    std::shared_ptr<PreferenceStore> preferences;  // holds the client GUID
    Prompter prompter;
};

struct ClientReply {
    std::string authorization;  // empty: no answer (see note)
    bool cancelled = false;     // no credentials were given
    std::string note;
};

// The client side: answers one ZX8 challenge with the prompter's credentials.
class Zx8Answerer {
public:
    Zx8Answerer(const zx8::host::Module& module, AnswererSettings settings);
    ClientReply Answer(const std::string& challenge) const;

private:
    const zx8::host::Module& module;
    AnswererSettings settings;
};

// Whether a WWW-Authenticate or Authorization value is of the ZX8 scheme.
bool IsZx8Value(const std::string& value);
// The realm named by a ZX8 challenge, empty when it names none.
std::string RealmOf(const std::string& challenge);

}  // namespace zx8tool::rtsp
