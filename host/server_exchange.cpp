#include "host/server_exchange.h"

#include "host/property_set.h"
#include "interfaces/auth_principal.h"
#include "interfaces/names.h"
#include "interfaces/verified_answer.h"

namespace zx8::host::detail {

ServerCore::ServerCore(const Module& module, ServerOptions given) : module(module), options(std::move(given))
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
Verification ServerVerdict(const Exchange::End& end, IUnknown* authenticator, Request& request, bool answered)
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

void Give(const std::function<void(Verification)>& done, Verification v) noexcept
{
    try {
        done(std::move(v));
    } catch (...) {
    }
}

}  // namespace

void RunServerExchange(const std::shared_ptr<ServerCore>& core, bool verify,
                       std::optional<std::string_view> authorization, std::function<void(Verification)> done) noexcept
{
    if (!core) return Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
    std::shared_ptr<ServerExchange> slot = core->pool.Take();
    if (!slot) {
        try {
            slot = std::make_shared<ServerExchange>();
        } catch (...) {
            return Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
        }
    }
    IPropertySet* configuration = verify ? core->verifySetup.Get() : core->challengeSetup.Get();
    slot->Start(core, configuration, authorization, std::move(done));
}

void ServerExchange::Start(std::shared_ptr<ServerCore> home, IPropertySet* configuration,
                           std::optional<std::string_view> authorization,
                           std::function<void(Verification)> whenDone) noexcept
{
    core = std::move(home);
    done = std::move(whenDone);
    Rearm();
    answered = authorization.has_value();
    checkNonce = answered && static_cast<bool>(core->options.nonceFresh);
    const Status made = core->module.Create(authenticator);
    if (!made) return Conclude(Failure(made, "the module made no authenticator"));
    setup = authenticator.As<IAuthServerSetup>();
    serverExchange = authenticator.As<IAuthServerExchange>();
    if (!setup || !serverExchange) return Conclude(Failure(E_NOINTERFACE, "the authenticator has no server side"));
    if (!request) request = MakeObject<Request>();
    if (!answer) answer = MakeObject<ByteBuffer>();
    std::shared_ptr<Exchange> self = shared_from_this();
    ContextParts parts{core->options.store, nullptr, core->options.nonces, self};
    if (context) {
        context->Reuse(std::move(parts));
    } else {
        context = MakeObject<HostContext>(std::move(parts));
    }
    if (reply) {
        reply->Reuse(std::move(self));
    } else {
        reply = MakeObject<ServerReply>(std::move(self));
    }
    if (!request || !request->Ready() || !answer || !context || !reply || configuration == nullptr ||
        (authorization && (answer->AssignText(*authorization) != S_OK ||
                           request->RequestHeaders()->SetText(names::kAnswerHeader, answer.Get()) != S_OK)))
        return Conclude(Failure(E_OUTOFMEMORY, "no memory for the exchange"));
    // The order the plug-in needs: the context first, then the options. Once the call
    // returns the exchange may have finished and the slot be another's.
    Call([this, configuration] {
        setup->AttachServerContext(context->Unknown());
        const Result configured = setup->Configure(configuration);
        if (configured != S_OK) return configured;
        return serverExchange->Authenticate(reply.Get(), request.Get());
    });
}

void ServerExchange::Finish(const End& end) noexcept
{
    Verification result;
    try {
        result = ServerVerdict(end, authenticator.Get(), *request.Get(), answered);
    } catch (...) {
        result = Failure(E_OUTOFMEMORY, "no memory for the result");
    }
    // Nothing of the plug-in is held once done runs: the host may unload it then.
    Recycle();
    if (result.verdict == Verdict::Verified && checkNonce) {
        try {
            if (!result.nonce) {
                result = Failure(E_NOINTERFACE, "the module does not tell which nonce it verified");
            } else if (!core->options.nonceFresh(*result.nonce)) {
                // Refused with a fresh challenge, from an object of its own.
                Verification fresh;
                RunServerExchange(core, false, std::nullopt, [&fresh](Verification v) { fresh = std::move(v); });
                result.verdict = fresh.challenge.empty() ? Verdict::Fault : Verdict::Refused;
                result.challenge = std::move(fresh.challenge);
                result.user.clear();
                result.detail = "the answer's nonce was not issued here, was used already or has expired";
            }
        } catch (...) {
            // A ledger that cannot answer is a fault, never a verdict.
            result = Failure(E_FAIL, "the nonce's freshness could not be checked");
        }
    }
    Conclude(std::move(result));
}

void ServerExchange::Recycle() noexcept
{
    if (request) request->DropPrincipal();
    setup.Reset();
    serverExchange.Reset();
    authenticator.Reset();
    // An object someone still holds keeps what it points to and is not reused.
    if (request && !request->Recycle()) request.Reset();
    if (answer && !answer->Unshared()) answer.Reset();
    if (context && context->Unshared()) {
        context->Reuse({});
    } else {
        context.Reset();
    }
    if (reply && reply->Unshared()) {
        reply->Reuse(nullptr);
    } else {
        reply.Reset();
    }
}

void ServerExchange::Conclude(Verification result) noexcept
{
    Recycle();
    std::function<void(Verification)> finished = std::move(done);
    done = nullptr;
    {
        // Parked before done runs, so that an exchange done starts may reuse it. The
        // core is let go of before done too: a caller that waits for done and then
        // destroys its facade must not leave the last reference (and with it the
        // options' store) to be dropped on the thread that answered, such as the
        // store's own.
        std::shared_ptr<ServerCore> home = std::move(core);
        home->pool.Park(shared_from_this());
    }
    Give(finished, std::move(result));
}

}  // namespace zx8::host::detail
