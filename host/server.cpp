#include "host/server.h"

#include <condition_variable>
#include <mutex>

#include "host/byte_buffer.h"
#include "host/context.h"
#include "host/property_set.h"
#include "host/replies.h"
#include "host/request.h"
#include "interfaces/auth_principal.h"
#include "interfaces/auth_server_exchange.h"
#include "interfaces/auth_server_setup.h"
#include "interfaces/names.h"
#include "interfaces/verified_answer.h"

namespace zx8::host {

const char* VerdictName(Verdict verdict) noexcept
{
    switch (verdict) {
        case Verdict::Verified:
            return "verified";
        case Verdict::Refused:
            return "refused";
        case Verdict::Fault:
            return "fault";
    }
    return "unknown";
}

Server::Server(const Module& module, ServerOptions given) : module(module), options(std::move(given))
{
    // Left empty when memory ran out; every exchange then fails as a fault.
    challengeSetup = MakePropertySet();
    verifySetup = MakePropertySet();
    if (!PutText(challengeSetup.Get(), names::kRealm, options.realm)) challengeSetup.Reset();
    if (!PutText(verifySetup.Get(), names::kRealm, options.realm) ||
        !PutText(verifySetup.Get(), names::kDatabaseId, options.databaseId))
        verifySetup.Reset();
}

namespace {

Verification Failure(Status status, std::string detail)
{
    Verification result;
    result.verdict = Verdict::Fault;
    result.status = status;
    try {
        result.detail = std::move(detail);
    } catch (...) {
    }
    return result;
}

// Reads what the exchange left: verdict, principal, verified nonce, new challenge.
Verification Conclude(const detail::Exchange::End& end, IUnknown* authenticator, Request& request, bool answered)
{
    Verification result;
    result.status = end.status;
    result.challenge = ReadText(request.ResponseHeaders(), names::kChallengeHeader).value_or("");
    if (end.fault) {
        result.verdict = Verdict::Fault;
        result.detail = end.detail;
        result.challenge.clear();
        return result;
    }
    if (!end.replied) {
        result.verdict = Verdict::Fault;
        result.detail = "the plug-in did not end the exchange";
        return result;
    }
    ComPtr<IAuthServerExchange> exchange = QueryAs<IAuthServerExchange>(authenticator);
    if (answered && Succeeded(end.status) && exchange && exchange->IsAuthorized() == 1 && request.PrincipalsSet() > 0) {
        ComPtr<IAuthPrincipal> principal = QueryAs<IAuthPrincipal>(request.Principal());
        ComPtr<IByteBuffer> name;
        if (principal && principal->GetUserName(name.Put()) == S_OK && name) {
            result.verdict = Verdict::Verified;
            result.user = TextOf(name.Get());
            if (ComPtr<IVerifiedAnswer> verified = QueryAs<IVerifiedAnswer>(authenticator)) {
                ComPtr<IByteBuffer> nonce;
                if (verified->GetVerifiedNonce(nonce.Put()) == S_OK && nonce) result.nonce = TextOf(nonce.Get());
            }
            return result;
        }
        result.verdict = Verdict::Fault;
        result.detail = "the plug-in verified the answer but named no user";
        return result;
    }
    if (result.challenge.empty()) {
        result.verdict = Verdict::Fault;
        result.detail = "the plug-in neither verified the request nor challenged it";
        return result;
    }
    result.verdict = Verdict::Refused;
    result.detail = answered ? "the answer did not verify" : "no answer";
    return result;
}

// One exchange: a fresh authenticator, set up, asked to authenticate a request
// that carries the answer (or none, for a challenge).
void Run(const Module& module, const ServerOptions& options, IPropertySet* configuration, IPropertySet* challengeSetup,
         std::optional<std::string_view> authorization, std::function<void(Verification)> done) noexcept
{
    auto give = [&done](Verification v) {
        try {
            done(std::move(v));
        } catch (...) {
        }
    };
    try {
        ComPtr<IUnknown> authenticator;
        const Status made = module.Create(authenticator);
        if (!made) return give(Failure(made, "the module made no authenticator"));
        ComPtr<IAuthServerSetup> setup = authenticator.As<IAuthServerSetup>();
        ComPtr<IAuthServerExchange> exchange = authenticator.As<IAuthServerExchange>();
        ComPtr<Request> request = MakeObject<Request>();
        if (!setup || !exchange) return give(Failure(E_NOINTERFACE, "the authenticator has no server side"));
        if (!request || !request->Ready() || configuration == nullptr ||
            (authorization && !PutText(request->RequestHeaders(), names::kAnswerHeader, *authorization)))
            return give(Failure(E_OUTOFMEMORY, "no memory for the exchange"));

        const bool answered = authorization.has_value();
        const bool checkNonce = answered && static_cast<bool>(options.nonceFresh);
        auto state = detail::MakeExchange([authenticator, request, answered, checkNonce, &options, &module,
                                           challengeSetup, done](const detail::Exchange::End& end) mutable {
            Verification result = Conclude(end, authenticator.Get(), *request.Get(), answered);
            request->DropPrincipal();
            // Nothing of the plug-in is held once done runs: the host may unload it then.
            request.Reset();
            authenticator.Reset();
            if (result.verdict == Verdict::Verified && checkNonce) {
                if (!result.nonce) {
                    result = Failure(E_NOINTERFACE, "the module does not tell which nonce it verified");
                } else if (!options.nonceFresh(*result.nonce)) {
                    // Refused with a fresh challenge, from an object of its own.
                    Verification fresh;
                    Run(module, options, challengeSetup, challengeSetup, std::nullopt,
                        [&fresh](Verification v) { fresh = std::move(v); });
                    result.verdict = fresh.challenge.empty() ? Verdict::Fault : Verdict::Refused;
                    result.challenge = fresh.challenge;
                    result.user.clear();
                    result.detail = "the answer's nonce was not issued here, was used already or has expired";
                }
            }
            try {
                done(std::move(result));
            } catch (...) {
            }
        });
        ContextParts parts;
        parts.store = options.store;
        parts.nonces = options.nonces;
        parts.exchange = state;
        ComPtr<HostContext> context = MakeObject<HostContext>(std::move(parts));
        ComPtr<ServerReply> reply = MakeObject<ServerReply>(state);
        if (!context || !reply) {
            state.reset();
            return give(Failure(E_OUTOFMEMORY, "no memory for the exchange"));
        }
        // The order the plug-in needs: the context first, then the options.
        state->Call([&] {
            setup->AttachServerContext(context->Unknown());
            const Result configured = setup->Configure(configuration);
            if (configured != S_OK) return configured;
            return exchange->Authenticate(reply.Get(), request.Get());
        });
    } catch (...) {
        give(Failure(E_OUTOFMEMORY, "no memory for the exchange"));
    }
}

}  // namespace

ChallengeResult Server::Challenge() const
{
    Verification v;
    Run(module, options, challengeSetup.Get(), challengeSetup.Get(), std::nullopt,
        [&v](Verification result) { v = std::move(result); });
    ChallengeResult result;
    if (v.challenge.empty()) {
        result.status = v.status.Ok() ? Status(E_FAIL) : v.status;
    } else {
        result.value = std::move(v.challenge);
    }
    return result;
}

void Server::VerifyLater(std::string_view authorization, std::function<void(Verification)> done) const
{
    if (authorization.find('\0') != std::string_view::npos) {
        // The plug-in would read the text only up to the NUL: not an answer to verify.
        Verification refused;
        refused.verdict = Verdict::Refused;
        refused.status = E_INVALIDARG;
        refused.challenge = Challenge().value;
        refused.detail = "a NUL inside the Authorization value";
        if (refused.challenge.empty()) refused.verdict = Verdict::Fault;
        try {
            done(std::move(refused));
        } catch (...) {
        }
        return;
    }
    Run(module, options, verifySetup.Get(), challengeSetup.Get(), authorization, std::move(done));
}

Verification Server::Verify(std::string_view authorization) const
{
    // Waited for on the stack: an exchange that ends inside the call costs no allocation here.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        Verification result;
    } waiter;
    VerifyLater(authorization, [&waiter](Verification v) {
        std::lock_guard lock(waiter.mutex);
        waiter.result = std::move(v);
        waiter.done = true;
        waiter.ended.notify_one();
    });
    std::unique_lock lock(waiter.mutex);
    waiter.ended.wait(lock, [&waiter] { return waiter.done; });
    return std::move(waiter.result);
}

}  // namespace zx8::host
