#include "host/server.h"

#include <condition_variable>
#include <mutex>

#include "host/server_exchange.h"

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
    Verification v;
    detail::RunServerExchange(core, false, std::nullopt, [&v](Verification result) { v = std::move(result); });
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
    detail::RunServerExchange(core, true, authorization, std::move(done));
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
