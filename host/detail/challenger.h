#pragma once
// A server's challenges. A challenge needs none of a verification's state (no
// store, no lookup, no deadline, no answer from another thread), and an
// authenticator that has only ever challenged has never verified: it has no
// verdict to carry over. So each one is made and set up once, kept with its host
// objects, and used again by the server's later challenges, one thread at a time.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/module.h"
#include "host/nonce_source.h"
#include "host/object.h"
#include "host/request.h"
#include "host/status.h"
#include "interfaces/auth_server_exchange.h"
#include "interfaces/property_set.h"
#include "interfaces/server_auth_reply.h"

namespace zx8::host::detail {

struct ChallengeOutcome {
    Status status = E_FAIL;  // S_OK when value holds the challenge
    std::string value;       // the WWW-Authenticate value
    std::string detail;      // why there is none: for the host's log only
};

// Takes the plug-in's reply. It may come from another thread after the call, from
// a module of another make; the challenger it belongs to is then not used again.
class ChallengeReply final : public Object<IServerAuthReply> {
public:
    Result ZX8_CALL AuthenticationDone(Result status, IHostRequest* request) noexcept override;
    void Arm() noexcept { replied.store(false, std::memory_order_relaxed); }
    bool Replied() const noexcept { return replied.load(std::memory_order_acquire); }
    Result Answer() const noexcept { return status.load(std::memory_order_relaxed); }

private:
    ~ChallengeReply() override = default;
    std::atomic<bool> replied{false};
    std::atomic<Result> status{E_FAIL};
};

class Challenger {
public:
    // A fresh authenticator with its host context attached and configured with
    // `setup` (the realm); empty, with the reason in `failed`, when it cannot be.
    static std::unique_ptr<Challenger> Make(const Module& module, const std::shared_ptr<NonceSource>& nonces,
                                            IPropertySet* setup, ChallengeOutcome& failed) noexcept;

    // One challenge. False when the challenger must not be used again: the plug-in
    // did not answer within the call, made no challenge, or still holds the host's
    // objects.
    bool Challenge(ChallengeOutcome& out) noexcept;

private:
    ComPtr<IAuthServerExchange> exchange;  // holds the authenticator, which holds the context
    ComPtr<Request> request;
    ComPtr<ChallengeReply> reply;
};

// Idle challengers of one server, the latest first. Safe from many threads at once.
class ChallengerPool {
public:
    static constexpr size_t kMaxIdle = 64;
    std::unique_ptr<Challenger> Take() noexcept;
    // Beyond kMaxIdle the challenger is let go of.
    void Park(std::unique_ptr<Challenger> challenger) noexcept;

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<Challenger>> idle;
};

}  // namespace zx8::host::detail
