#include "host/detail/challenger.h"

#include "host/byte_buffer.h"
#include "host/context.h"
#include "host/property_set.h"
#include "interfaces/auth_server_setup.h"
#include "interfaces/names.h"

namespace zx8::host::detail {

Result ChallengeReply::AuthenticationDone(Result answered, IHostRequest*) noexcept
{
    // The first reply counts, as for every exchange.
    if (Replied()) return S_OK;
    status.store(answered, std::memory_order_relaxed);
    replied.store(true, std::memory_order_release);
    return S_OK;
}

std::unique_ptr<Challenger> Challenger::Make(const Module& module, const std::shared_ptr<NonceSource>& nonces,
                                             IPropertySet* setup, ChallengeOutcome& failed) noexcept
{
    auto fail = [&failed](Result status, const char* why) -> std::unique_ptr<Challenger> {
        failed.status = Failed(status) ? status : E_FAIL;
        try {
            failed.detail = why;
        } catch (...) {
        }
        return nullptr;
    };
    ComPtr<IUnknown> authenticator;
    const Status made = module.Create(authenticator);
    if (!made) return fail(made.Code(), "the module made no authenticator");
    ComPtr<IAuthServerSetup> configurable = authenticator.As<IAuthServerSetup>();
    std::unique_ptr<Challenger> challenger(new (std::nothrow) Challenger);
    if (challenger == nullptr) return fail(E_OUTOFMEMORY, "no memory for the exchange");
    challenger->exchange = authenticator.As<IAuthServerExchange>();
    if (!configurable || !challenger->exchange) return fail(E_NOINTERFACE, "the authenticator has no server side");
    // No store and no exchange: a challenge opens none, and the context then holds
    // nothing that could lead back to the challenger.
    ComPtr<HostContext> context = MakeObject<HostContext>(ContextParts{nullptr, nullptr, nonces, nullptr});
    challenger->request = MakeObject<Request>();
    challenger->reply = MakeObject<ChallengeReply>();
    if (!context || !challenger->request || !challenger->request->Ready() || !challenger->reply || setup == nullptr)
        return fail(E_OUTOFMEMORY, "no memory for the exchange");
    // The order the plug-in needs: the context first, then the options.
    configurable->AttachServerContext(context->Unknown());
    const Result configured = configurable->Configure(setup);
    if (configured != S_OK) return fail(configured, "the authenticator refused its configuration");
    return challenger;
}

bool Challenger::Challenge(ChallengeOutcome& out) noexcept
{
    reply->Arm();
    const Result called = exchange->Authenticate(reply.Get(), request.Get());
    bool reusable = reply->Replied();
    try {
        if (!reusable) {
            out.status = Failed(called) ? called : E_FAIL;
            out.detail = "the plug-in did not end the exchange";
        } else {
            // Read in place from the request's own set, without a reference of its own.
            out.value = TextView(request->ResponseHeaders()->PeekText(names::kChallengeHeader));
            out.status = S_OK;
            if (out.value.empty()) {
                reusable = false;
                out.status = Failed(reply->Answer()) ? reply->Answer() : E_FAIL;
                out.detail = "the plug-in neither verified the request nor challenged it";
            }
        }
    } catch (...) {
        out.value.clear();
        out.status = E_OUTOFMEMORY;
    }
    // A challenge names no principal; one named would hold the authenticator.
    reusable = reusable && request->PrincipalsSet() == 0;
    request->DropPrincipal();
    // Emptied for the next challenge, which is possible only while nobody else holds
    // the request, its header sets or the reply.
    return request->Recycle() && reply->Unshared() && reusable;
}

std::unique_ptr<Challenger> ChallengerPool::Take() noexcept
{
    std::lock_guard lock(mutex);
    if (idle.empty()) return nullptr;
    std::unique_ptr<Challenger> challenger = std::move(idle.back());
    idle.pop_back();
    return challenger;
}

void ChallengerPool::Park(std::unique_ptr<Challenger> challenger) noexcept
{
    {
        std::lock_guard lock(mutex);
        if (idle.size() < kMaxIdle) {
            try {
                idle.push_back(std::move(challenger));
            } catch (...) {
            }
        }
    }
    // One not kept is let go of here, outside the lock.
}

}  // namespace zx8::host::detail
