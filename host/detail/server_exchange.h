#pragma once
// One server verification's state and host objects, and what every exchange of a
// Server shares: the options, the set-ups the plug-in reads, the pool of slots and
// the idle challengers (host/detail/challenger.h). A slot
// is reused by the Server's later exchanges once nothing but its pool holds it;
// objects the plug-in or the host still holds when an exchange ends are let go of
// and made anew.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "host/byte_buffer.h"
#include "host/context.h"
#include "host/detail/challenger.h"
#include "host/detail/exchange.h"
#include "host/detail/slot_pool.h"
#include "host/replies.h"
#include "host/request.h"
#include "host/server.h"
#include "interfaces/auth_server_exchange.h"
#include "interfaces/auth_server_setup.h"

namespace zx8::host::detail {

class ServerExchange;

class ServerCore {
public:
    ServerCore(const Module& module, ServerOptions given);
    // First, so that it goes last: the loaded file outlives everything below.
    const Module module;
    // As given, with the defaults filled in (nonces, usedNonces).
    const ServerOptions options;
    // Why the realm cannot be sent; empty when it can. Every exchange then fails.
    const std::string realmProblem;
    // Made once and shared by every exchange, which only read them.
    ComPtr<IPropertySet> challengeSetup;  // the realm
    ComPtr<IPropertySet> verifySetup;     // the realm and the store's name
    SlotPool<ServerExchange> pool;
    // After the module: what they hold of the plug-in goes before the file does.
    ChallengerPool challengers;
};

// Runs one verification on a slot of the pool; done runs exactly once, with the result.
ExchangeTicket RunServerExchange(const std::shared_ptr<ServerCore>& core, std::string_view authorization,
                                 std::function<void(Verification)> done) noexcept;

// One challenge, on an idle challenger of the core or a new one. The caller holds
// the core meanwhile.
ChallengeOutcome RunChallenge(ServerCore* core) noexcept;

class ServerExchange final : public Exchange, public std::enable_shared_from_this<ServerExchange> {
public:
    // A fresh authenticator, set up, asked to authenticate a request that carries
    // the answer. The slot must not be touched afterwards.
    void Start(std::shared_ptr<ServerCore> home, IPropertySet* configuration, std::string_view authorization,
               std::function<void(Verification)> whenDone) noexcept;

    // The used-nonce set's answer for the verified result kept meanwhile.
    void Recorded(UsedMark mark, std::string_view why) noexcept;

private:
    void Finish(const End& end) noexcept override;
    // The kit's single-use check of a verified answer; ends in Conclude, now or
    // once the used-nonce set has answered.
    void CheckNonce(Verification result) noexcept;
    // Lets go of the plug-in's objects and readies the host objects for reuse.
    void Recycle() noexcept;
    // Back to the pool, then done runs with the result.
    void Conclude(Verification result) noexcept;

    std::shared_ptr<ServerCore> core;  // while an exchange runs
    std::function<void(Verification)> done;
    Verification verified;  // while the used-nonce set is asked
    ComPtr<IUnknown> authenticator;
    ComPtr<IAuthServerSetup> setup;
    ComPtr<IAuthServerExchange> serverExchange;
    ComPtr<Request> request;
    ComPtr<ByteBuffer> answer;
    ComPtr<HostContext> context;
    ComPtr<ServerReply> reply;
};

}  // namespace zx8::host::detail
