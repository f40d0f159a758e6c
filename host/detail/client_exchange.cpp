#include "host/detail/client_exchange.h"

#include "host/property_set.h"
#include "interfaces/names.h"

namespace zx8::host::detail {

namespace {

ClientAnswer Failure(Status status, std::string detail)
{
    ClientAnswer answer;
    answer.outcome = ClientOutcome::Fault;
    answer.status = status.Ok() ? Status(E_FAIL) : status;
    try {
        answer.detail = std::move(detail);
    } catch (...) {
    }
    return answer;
}

void Give(const std::function<void(ClientAnswer)>& done, ClientAnswer answer) noexcept
{
    try {
        done(std::move(answer));
    } catch (...) {
    }
}

}  // namespace

ExchangeTicket RunClientExchange(const std::shared_ptr<ClientCore>& core, std::string_view wwwAuthenticate,
                                 PromptCallback prompt, std::function<void(ClientAnswer)> done) noexcept
{
    if (!core) {
        Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
        return {};
    }
    if (wwwAuthenticate.find('\0') != std::string_view::npos) {
        ClientAnswer refused = Failure(kUnanswerable, "a NUL inside the WWW-Authenticate value");
        refused.outcome = ClientOutcome::NotTaken;
        Give(done, std::move(refused));
        return {};
    }
    std::shared_ptr<ClientExchange> slot = core->pool.Take();
    if (!slot) {
        try {
            slot = std::make_shared<ClientExchange>();
        } catch (...) {
            Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
            return {};
        }
    }
    // Nothing else holds the slot yet: its next exchange is the one Start begins.
    ExchangeTicket ticket{slot, slot->Generation() + 1};
    slot->Start(core, wwwAuthenticate, std::move(prompt), std::move(done));
    return ticket;
}

void ClientExchange::Start(std::shared_ptr<ClientCore> home, std::string_view wwwAuthenticate, PromptCallback prompt,
                           std::function<void(ClientAnswer)> whenDone) noexcept
{
    core = std::move(home);
    done = std::move(whenDone);
    Rearm();
    const Status made = core->module.Create(authenticator);
    if (!made) return Conclude(Failure(made, "the module made no authenticator"));
    setup = authenticator.As<IAuthServerSetup>();
    clientExchange = authenticator.As<IAuthClientExchange>();
    if (!setup || !clientExchange) return Conclude(Failure(E_NOINTERFACE, "the authenticator has no client side"));
    if (!request) request = MakeObject<Request>();
    if (!challenge) challenge = MakeObject<ByteBuffer>();
    std::shared_ptr<Exchange> self = shared_from_this();
    ContextParts parts{nullptr, core->options.preferences, nullptr, self};
    if (context) {
        context->Reuse(std::move(parts));
    } else {
        context = MakeObject<HostContext>(std::move(parts));
    }
    if (reply) {
        reply->Reuse(std::move(self), std::move(prompt));
    } else {
        reply = MakeObject<ClientReply>(std::move(self), std::move(prompt));
    }
    if (!request || !request->Ready() || !challenge || !context || !reply ||
        challenge->AssignText(wwwAuthenticate) != S_OK ||
        request->ResponseHeaders()->SetText(names::kChallengeHeader, challenge.Get()) != S_OK)
        return Conclude(Failure(E_OUTOFMEMORY, "no memory for the exchange"));
    // Once the call returns the exchange may have finished and the slot be another's.
    Call([this] {
        // Attached as a server context too: the client reads its GUID preference only through it.
        setup->AttachServerContext(context->Unknown());
        return clientExchange->HandleChallenge(reply.Get(), request.Get());
    });
}

ClientAnswer ClientExchange::Outcome(const End& end)
{
    ClientAnswer answer;
    answer.status = end.status;
    answer.prompts = reply ? reply->Prompts() : 0;
    answer.authorization = ReadText(request->RequestHeaders(), names::kAnswerHeader).value_or("");
    if (end.fault) {
        answer.authorization.clear();
        answer.status = end.faultStatus;
        answer.detail = end.detail;
        const Result code = end.faultStatus;
        answer.outcome = code == kUnanswerable || code == E_INVALIDARG ? ClientOutcome::Unanswerable
                         : code == kTimedOut                           ? ClientOutcome::TimedOut
                         : code == kCancelled                          ? ClientOutcome::Cancelled
                                                                       : ClientOutcome::Fault;
    } else if (!end.replied) {
        answer.outcome = ClientOutcome::Fault;
        answer.authorization.clear();
        if (answer.status.Ok()) answer.status = E_FAIL;
        answer.detail = "the plug-in did not finish the challenge";
    } else if (!answer.authorization.empty()) {
        answer.outcome = ClientOutcome::Answered;
        answer.status = S_OK;
    } else if (answer.status == Status(kCancelled)) {
        answer.outcome = ClientOutcome::Cancelled;
        answer.detail = "no password was given";
    } else if (answer.prompts == 0) {
        answer.outcome = ClientOutcome::NotTaken;
        if (answer.status.Ok()) answer.status = kUnanswerable;
        answer.detail = "the plug-in did not take the challenge (not ZX8, or unreadable)";
    } else {
        answer.outcome = ClientOutcome::Unanswerable;
        if (answer.status.Ok()) answer.status = kUnanswerable;
        answer.detail = "the plug-in wrote no answer";
    }
    return answer;
}

void ClientExchange::Finish(const End& end) noexcept
{
    ClientAnswer answer;
    try {
        answer = Outcome(end);
    } catch (...) {
        answer = Failure(E_OUTOFMEMORY, "no memory for the answer");
    }
    Conclude(std::move(answer));
}

void ClientExchange::Recycle() noexcept
{
    setup.Reset();
    clientExchange.Reset();
    authenticator.Reset();
    // An object someone still holds keeps what it points to and is not reused.
    if (request && !request->Recycle()) request.Reset();
    if (challenge && !challenge->Unshared()) challenge.Reset();
    if (context && context->Unshared()) {
        context->Reuse({});
    } else {
        context.Reset();
    }
    if (reply && reply->Unshared()) {
        reply->Reuse(nullptr, nullptr);
    } else {
        reply.Reset();
    }
}

void ClientExchange::Conclude(ClientAnswer answer) noexcept
{
    // Nothing of the plug-in is held once done runs: the host may unload it then.
    Recycle();
    std::function<void(ClientAnswer)> finished = std::move(done);
    done = nullptr;
    {
        // Parked before done runs, so that an exchange done starts may reuse it. The
        // core is let go of before done too: a caller that waits for done and then
        // destroys its facade must not leave the last reference (and with it the
        // options' store) to be dropped on the thread that answered, such as the
        // store's own.
        std::shared_ptr<ClientCore> home = std::move(core);
        home->pool.Park(shared_from_this());
    }
    Give(finished, std::move(answer));
}

}  // namespace zx8::host::detail
