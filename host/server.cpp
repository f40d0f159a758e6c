#include "host/server.h"

#include <condition_variable>
#include <mutex>

#include "host/detail/pending_state.h"
#include "host/detail/server_exchange.h"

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

Server::Server(const Module& module, ServerOptions given)
{
    try {
        core = std::make_shared<detail::ServerCore>(module, std::move(given));
    } catch (...) {
        // Without memory for it every exchange fails as a fault.
    }
}

const ServerOptions& Server::Options() const noexcept
{
    static const ServerOptions none;
    return core ? core->options : none;
}

ChallengeResult Server::Challenge() const
{
    detail::ChallengeOutcome made = detail::RunChallenge(core.get());
    ChallengeResult result;
    result.status = made.status;
    result.value = std::move(made.value);
    return result;
}

namespace {

// Starts the verification; done runs directly on the thread that completes it.
detail::ExchangeTicket Start(const Server& server, const std::shared_ptr<detail::ServerCore>& core,
                             std::string_view authorization, std::function<void(Verification)> done) noexcept
{
    if (authorization.find('\0') != std::string_view::npos) {
        // The plug-in would read the text only up to the NUL: not an answer to verify.
        Verification refused;
        refused.verdict = Verdict::Refused;
        refused.status = E_INVALIDARG;
        try {
            refused.challenge = server.Challenge().value;
            refused.detail = "a NUL inside the Authorization value";
        } catch (...) {
        }
        if (refused.challenge.empty()) refused.verdict = Verdict::Fault;
        try {
            done(std::move(refused));
        } catch (...) {
        }
        return {};
    }
    return detail::RunServerExchange(core, authorization, std::move(done));
}

}  // namespace

Pending Server::VerifyLater(std::string_view authorization, std::function<void(Verification)> done) const
{
    std::shared_ptr<detail::PendingState> state = std::make_shared<detail::PendingState>();
    Executor executor = core ? core->options.executor : Executor();
    // done is claimed when it is about to run, on the executor's thread: a cancel
    // made there before the task runs still keeps it from running.
    const detail::ExchangeTicket ticket =
        Start(*this, core, authorization,
              [state, executor = std::move(executor), done = std::move(done)](Verification v) mutable {
                  detail::RunThrough(executor, [state, done, v = std::move(v)]() mutable {
                      if (state->Claim()) done(std::move(v));
                  });
              });
    state->SetAbandon([ticket](Result status, std::string_view why) { ticket.Abandon(status, why); });
    return Pending(std::move(state));
}

Verification Server::Verify(std::string_view authorization) const
{
    return Verify(authorization, core ? core->options.timeout : std::chrono::milliseconds::zero());
}

Verification Server::Verify(std::string_view authorization, std::chrono::milliseconds timeout) const
{
    // Shared with the exchange: one called off at the deadline may still end later.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool abandoned = false;
        Verification result;
    };
    auto waiter = std::make_shared<Waiter>();
    const detail::ExchangeTicket ticket = Start(*this, core, authorization, [waiter](Verification v) {
        std::lock_guard lock(waiter->mutex);
        if (waiter->abandoned) return;
        waiter->result = std::move(v);
        waiter->done = true;
        waiter->ended.notify_one();
    });
    std::unique_lock lock(waiter->mutex);
    auto ended = [&waiter] { return waiter->done; };
    if (timeout <= std::chrono::milliseconds::zero()) {
        waiter->ended.wait(lock, ended);
        return std::move(waiter->result);
    }
    if (waiter->ended.wait_for(lock, timeout, ended)) return std::move(waiter->result);
    // Called off: whatever the store answers later goes nowhere, and the plug-in lets
    // go of the lookup now.
    waiter->abandoned = true;
    lock.unlock();
    const std::string why = "no answer from the credential store within " + std::to_string(timeout.count()) + " ms";
    ticket.Abandon(kTimedOut, why);
    Verification late;
    late.verdict = Verdict::Fault;
    late.status = kTimedOut;
    late.detail = why;
    return late;
}

}  // namespace zx8::host
