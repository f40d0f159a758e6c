#include "tools/rtsp/rtsp_zx8_adapter.h"

#include "host/status.h"
#include "tools/auth/memory_used_nonces.h"
#include "tools/auth/scheme_parameters.h"

namespace zx8tool::rtsp {

Zx8Gate::Zx8Gate(const zx8::host::Module& module, GateSettings settings)
    : settings(std::move(settings)),
      nonces(std::make_shared<TimedNonces>(std::chrono::seconds(this->settings.nonceLifetimeSeconds))),
      used(this->settings.store->SharedUsedNonces())
{
    // As `serve` keeps them: the store's shared set when it has one, else this process's.
    if (!used) used = std::make_shared<MemoryUsedNonces>();
    zx8::host::ServerOptions options;
    options.realm = this->settings.realm;
    options.store = this->settings.store;
    options.databaseId = this->settings.store->Location();
    options.nonces = nonces;
    server = std::make_unique<zx8::host::Server>(module, options);
    backoff = std::make_unique<LoginBackoff>();
    check = std::make_unique<AnswerCheck>(*server, *nonces, *used, backoff.get(), module.TellsVerifiedNonce());
}

GateVerdict Zx8Gate::Challenge() const
{
    GateVerdict result;
    const zx8::host::ChallengeResult challenge = server->Challenge();
    if (!challenge.status.Ok()) {
        result.note = "no challenge: " + challenge.status.Text();
        return result;
    }
    result.kind = GateVerdict::Kind::Challenged;
    result.challenge = challenge.value;
    return result;
}

GateVerdict Zx8Gate::Check(const std::vector<std::string>& authorizations, const std::string& client) const
{
    const std::vector<std::string_view> answers(authorizations.begin(), authorizations.end());
    AnswerDecision decision;
    try {
        decision = (*check)(answers, client);
    } catch (const std::exception& e) {
        decision.detail = e.what();
    }
    GateVerdict result;
    result.note = decision.detail;
    switch (decision.kind) {
        case AnswerDecision::Kind::Accepted:
            result.kind = GateVerdict::Kind::Accepted;
            result.user = std::move(decision.user);
            return result;
        case AnswerDecision::Kind::Challenge:
            if (decision.challenge.empty()) {
                GateVerdict fresh = Challenge();
                if (fresh.kind == GateVerdict::Kind::Challenged) fresh.note = std::move(result.note);
                return fresh;
            }
            result.kind = GateVerdict::Kind::Challenged;
            result.challenge = std::move(decision.challenge);
            return result;
        case AnswerDecision::Kind::SlowedDown:
            result.kind = GateVerdict::Kind::SlowedDown;
            result.retryAfterSeconds = decision.retryAfterSeconds;
            return result;
        case AnswerDecision::Kind::Broken:
            return result;
        case AnswerDecision::Kind::StoreFault:
            result.kind = GateVerdict::Kind::StoreFault;
            result.retryAfterSeconds = settings.retryAfterSeconds;
            return result;
    }
    return result;
}

Zx8Answerer::Zx8Answerer(const zx8::host::Module& module, AnswererSettings settings)
    : module(module), settings(std::move(settings))
{
}

ClientReply Zx8Answerer::Answer(const std::string& challenge) const
{
    // A client object per answer: players may answer on several threads at once.
    const zx8::host::Client client(module, zx8::host::ClientOptions{settings.preferences});
    const zx8::host::ClientAnswer answer = client.Answer(challenge, zx8::host::CredentialsCallback(settings.prompter));
    ClientReply reply;
    reply.authorization = answer.authorization;
    reply.cancelled = answer.status.Code() == zx8::host::kPromptCancelled;
    reply.note = answer.detail;
    return reply;
}

bool IsZx8Value(const std::string& value) { return IsZx8(value); }

std::string RealmOf(const std::string& challenge)
{
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(challenge);
    return parameters ? parameters->Find("realm").value_or("") : "";
}

}  // namespace zx8tool::rtsp
