#pragma once
// Where the RTSP server meets the host kit: one server-side check of a
// request's Authorization values, on the kit's server facade. It is `serve`'s
// (AnswerCheck): the same stores, nonces and single use, and a store that cannot
// answer is a fault, never a refusal. The rest of the server speaks in these
// small results; the player's side is rtsp_answer.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/module.h"
#include "host/server.h"
#include "tools/auth/answer_check.h"
#include "tools/auth/login_backoff.h"
#include "tools/auth/timed_nonce.h"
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

}  // namespace zx8tool::rtsp
