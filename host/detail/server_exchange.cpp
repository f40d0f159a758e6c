#include "host/detail/server_exchange.h"

#include "host/detail/record_state.h"
#include "host/property_set.h"
#include "host/sendable.h"
#include "host/timed_nonces.h"
#include "interfaces/auth_principal.h"
#include "interfaces/names.h"
#include "interfaces/verified_answer.h"

namespace zx8::host::detail {

namespace {

ServerOptions WithDefaults(ServerOptions options)
{
    if (!options.nonces) options.nonces = std::make_shared<TimedNonces>(options.nonceLifetime);
    if (!options.usedNonces) options.usedNonces = ProcessUsedNonces();
    return options;
}

}  // namespace

ServerCore::ServerCore(const Module& module, ServerOptions given)
    : module(module),
      options(WithDefaults(std::move(given))),
      realmProblem(UnsendableMessage(options.realm, SendableKind::Realm))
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

constexpr std::string_view kDroppedRecord = "the used-nonce set dropped a record unanswered";

Verification Failure(Status status, std::string detail)
{
    Verification result;
    result.verdict = Verdict::Fault;
    result.status = status.Ok() ? Status(E_FAIL) : status;
    try {
        result.detail = std::move(detail);
    } catch (...) {
    }
    return result;
}

// Reads what the exchange left: verdict, principal, verified nonce, new challenge.
Verification ServerVerdict(const Exchange::End& end, IUnknown* authenticator, Request& request)
{
    Verification result;
    result.status = end.status;
    result.challenge = ReadText(request.ResponseHeaders(), names::kChallengeHeader).value_or("");
    if (end.fault) {
        result.verdict = Verdict::Fault;
        result.status = end.faultStatus;
        result.detail = end.detail;
        result.challenge.clear();
        return result;
    }
    if (!end.replied) {
        result.verdict = Verdict::Fault;
        if (result.status.Ok()) result.status = E_FAIL;
        result.detail = "the plug-in did not end the exchange";
        result.challenge.clear();
        return result;
    }
    ComPtr<IAuthServerExchange> exchange = QueryAs<IAuthServerExchange>(authenticator);
    if (Succeeded(end.status) && exchange && exchange->IsAuthorized() == 1 && request.PrincipalsSet() > 0) {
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
        result.status = E_FAIL;
        result.detail = "the plug-in verified the answer but named no user";
        return result;
    }
    if (result.challenge.empty()) {
        result.verdict = Verdict::Fault;
        if (result.status.Ok()) result.status = E_FAIL;
        result.detail = "the plug-in neither verified the request nor challenged it";
        return result;
    }
    result.verdict = Verdict::Refused;
    result.detail = "the answer did not verify";
    return result;
}

void Give(const std::function<void(Verification)>& done, Verification v) noexcept
{
    try {
        done(std::move(v));
    } catch (...) {
    }
}

// One record's way back to its exchange.
class NonceRecord final : public RecordState {
public:
    explicit NonceRecord(std::shared_ptr<ServerExchange> exchange) noexcept : exchange(std::move(exchange)) {}

private:
    void PassOn(UsedMark mark, std::string_view why) noexcept override
    {
        std::shared_ptr<ServerExchange> recorded = std::move(exchange);
        if (recorded) recorded->Recorded(mark, why);
    }
    std::shared_ptr<ServerExchange> exchange;
};

// A verified answer refused for its nonce, with a fresh challenge from an object of its own.
Verification Stale(const std::shared_ptr<ServerCore>& core, Verification result, std::string why)
{
    ChallengeOutcome fresh = RunChallenge(core.get());
    if (!fresh.status) return Failure(fresh.status, "no fresh challenge for a stale answer: " + fresh.detail);
    result.verdict = Verdict::Refused;
    result.status = kStaleNonce;
    result.challenge = std::move(fresh.value);
    result.user.clear();
    result.detail = std::move(why);
    return result;
}

}  // namespace

ChallengeOutcome RunChallenge(ServerCore* core) noexcept
{
    ChallengeOutcome out;
    try {
        if (core == nullptr) {
            out.status = E_OUTOFMEMORY;
            out.detail = "no memory for the exchange";
            return out;
        }
        if (!core->realmProblem.empty()) {
            out.status = E_INVALIDARG;
            out.detail = "the server's realm cannot be sent: " + core->realmProblem;
            return out;
        }
    } catch (...) {
        return out;
    }
    // One that ended badly is let go of. A module whose objects could not be used
    // again would fail every reused one: a fresh object then has its turn.
    if (std::unique_ptr<Challenger> reused = core->challengers.Take()) {
        if (reused->Challenge(out)) {
            core->challengers.Park(std::move(reused));
            return out;
        }
        if (out.status) return out;
        out = ChallengeOutcome();
    }
    std::unique_ptr<Challenger> challenger =
        Challenger::Make(core->module, core->options.nonces, core->challengeSetup.Get(), out);
    if (challenger && challenger->Challenge(out)) core->challengers.Park(std::move(challenger));
    return out;
}

ExchangeTicket RunServerExchange(const std::shared_ptr<ServerCore>& core, std::string_view authorization,
                                 std::function<void(Verification)> done) noexcept
{
    if (!core) {
        Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
        return {};
    }
    if (!core->realmProblem.empty()) {
        Give(done, Failure(E_INVALIDARG, "the server's realm cannot be sent: " + core->realmProblem));
        return {};
    }
    std::shared_ptr<ServerExchange> slot = core->pool.Take();
    if (!slot) {
        try {
            slot = std::make_shared<ServerExchange>();
        } catch (...) {
            Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
            return {};
        }
    }
    // Nothing else holds the slot yet: its next exchange is the one Start begins.
    ExchangeTicket ticket{slot, slot->Generation() + 1};
    slot->Start(core, core->verifySetup.Get(), authorization, std::move(done));
    return ticket;
}

void ServerExchange::Start(std::shared_ptr<ServerCore> home, IPropertySet* configuration,
                           std::string_view authorization, std::function<void(Verification)> whenDone) noexcept
{
    core = std::move(home);
    done = std::move(whenDone);
    Rearm();
    const Status made = core->module.Create(authenticator);
    if (!made) return Conclude(Failure(made, "the module made no authenticator"));
    setup = authenticator.As<IAuthServerSetup>();
    serverExchange = authenticator.As<IAuthServerExchange>();
    if (!setup || !serverExchange) return Conclude(Failure(E_NOINTERFACE, "the authenticator has no server side"));
    if (!request) request = MakeObject<Request>();
    if (!answer) answer = MakeObject<ByteBuffer>();
    std::shared_ptr<Exchange> self = shared_from_this();
    if (context) {
        context->Reuse(core->options.store, core->options.nonces, self);
    } else {
        context = MakeObject<HostContext>(ContextParts{core->options.store, nullptr, core->options.nonces, self});
    }
    if (reply) {
        reply->Reuse(std::move(self));
    } else {
        reply = MakeObject<ServerReply>(std::move(self));
    }
    if (!request || !request->Ready() || !answer || !context || !reply || configuration == nullptr ||
        answer->AssignText(authorization) != S_OK ||
        request->RequestHeaders()->SetText(names::kAnswerHeader, answer.Get()) != S_OK)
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
        result = ServerVerdict(end, authenticator.Get(), *request.Get());
    } catch (...) {
        result = Failure(E_OUTOFMEMORY, "no memory for the result");
    }
    // Nothing of the plug-in is held once done runs: the host may unload it then.
    Recycle();
    if (result.verdict == Verdict::Verified && !core->options.hostChecksNonces) return CheckNonce(std::move(result));
    Conclude(std::move(result));
}

void ServerExchange::CheckNonce(Verification result) noexcept
{
    const ServerOptions& options = core->options;
    try {
        if (!result.nonce)
            return Conclude(Failure(E_NOINTERFACE,
                                    "the module does not tell which nonce it verified: its answers cannot be held "
                                    "to single use"));
        if (options.nonceFresh) {
            if (options.nonceFresh(*result.nonce)) return Conclude(std::move(result));
            return Conclude(Stale(core, std::move(result),
                                  "the answer's nonce was not issued here, was used already or has expired"));
        }
        const NonceCheck checked = options.nonces->Examine(*result.nonce);
        if (checked.age == NonceAge::Unknown)
            return Conclude(Failure(E_NOTIMPL, "the nonce source cannot tell the age of the nonce it issued"));
        if (checked.age != NonceAge::Fresh)
            return Conclude(
                Stale(core, std::move(result), std::string("the answer's nonce is ") + NonceAgeName(checked.age)));
        // Remembered with its user: two users whose challenges drew the same nonce
        // (two in the same second with the same random number) are not taken for a replay.
        const std::string key = std::to_string(result.user.size()) + ":" + result.user + *result.nonce;
        verified = std::move(result);
        auto record = std::make_shared<NonceRecord>(shared_from_this());
        Await(record);
        record->BeginCall();
        try {
            options.usedNonces->Record(key, checked.expiresAt, RecordCompletion(record));
        } catch (...) {
            record->Answer(UsedMark::Fault, "the used-nonce set's Record threw");
        }
        record->EndCall(kDroppedRecord);
    } catch (...) {
        // A set that cannot be asked is a fault, never a verdict.
        Conclude(Failure(kStoreFault, "no memory to check the nonce"));
    }
}

void ServerExchange::Recorded(UsedMark mark, std::string_view why) noexcept
{
    Verification result = std::move(verified);
    verified = Verification();
    try {
        switch (mark) {
            case UsedMark::Fresh:
                return Conclude(std::move(result));
            case UsedMark::AlreadyUsed:
                return Conclude(Stale(core, std::move(result), "the answer's nonce was used already (a replay)"));
            case UsedMark::Fault:
                break;
        }
        Conclude(Failure(kStoreFault, "the used-nonce set could not answer" +
                                          (why.empty() ? std::string() : ": " + std::string(why))));
    } catch (...) {
        Conclude(Failure(kStoreFault, "no memory for the result"));
    }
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
        context->Idle();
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
