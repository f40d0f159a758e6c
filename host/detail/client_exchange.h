#pragma once
// One client exchange's state and host objects, and what every exchange of a Client
// shares: the options and the pool of slots. A slot is reused by the Client's later
// exchanges once nothing but its pool holds it; objects the plug-in or the host
// still holds when an exchange ends are let go of and made anew.

#include <functional>
#include <memory>
#include <string_view>

#include "host/byte_buffer.h"
#include "host/client.h"
#include "host/context.h"
#include "host/detail/exchange.h"
#include "host/detail/slot_pool.h"
#include "host/replies.h"
#include "host/request.h"
#include "interfaces/auth_client_exchange.h"
#include "interfaces/auth_server_setup.h"

namespace zx8::host::detail {

class ClientExchange;

class ClientCore {
public:
    ClientCore(const Module& module, ClientOptions options) : module(module), options(std::move(options)) {}
    // First, so that it goes last: the loaded file outlives everything below.
    const Module module;
    const ClientOptions options;
    SlotPool<ClientExchange> pool;
};

// Runs one answer to the challenge on a slot of the pool; done runs exactly once.
ExchangeTicket RunClientExchange(const std::shared_ptr<ClientCore>& core, std::string_view wwwAuthenticate,
                                 PromptCallback prompt, std::function<void(ClientAnswer)> done) noexcept;

class ClientExchange final : public Exchange, public std::enable_shared_from_this<ClientExchange> {
public:
    // A fresh authenticator asked to answer the challenge. The slot must not be
    // touched afterwards.
    void Start(std::shared_ptr<ClientCore> home, std::string_view wwwAuthenticate, PromptCallback prompt,
               std::function<void(ClientAnswer)> whenDone) noexcept;

private:
    void Finish(const End& end) noexcept override;
    ClientAnswer Outcome(const End& end);
    void Recycle() noexcept;
    // Back to the pool, then done runs with the answer.
    void Conclude(ClientAnswer answer) noexcept;

    std::shared_ptr<ClientCore> core;  // while an exchange runs
    std::function<void(ClientAnswer)> done;
    ComPtr<IUnknown> authenticator;
    ComPtr<IAuthServerSetup> setup;
    ComPtr<IAuthClientExchange> clientExchange;
    ComPtr<Request> request;
    ComPtr<ByteBuffer> challenge;
    ComPtr<HostContext> context;
    ComPtr<ClientReply> reply;
};

}  // namespace zx8::host::detail
