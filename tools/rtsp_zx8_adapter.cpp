/*
 * Joins the RTSP code to the host kit on both sides of an exchange. Zx8Gate builds a credential
 * store and a kit server once, then turns each Authorization value into a verdict; one nonce
 * ledger is shared by the kit's options and the request check. Zx8Answerer makes a kit client for
 * each call and turns its answer into a ClientReply.
 */
#include "rtsp_zx8_adapter.h"

#include "host/client.h"
#include "host/status.h"
#include "tools/request_auth.h"
#include "tools/scheme_parameters.h"

namespace zx8tool::rtsp {

Zx8Gate::Zx8Gate(const zx8::host::Module& module, GateSettings settings) : nonces(settings.nonces)
{
    SqliteCredentialStore::Settings store;
    store.file = settings.store;
    store.timing = settings.storeTiming;
    store.errors = settings.errors;
    zx8::host::ServerOptions options;
    options.realm = settings.realm;
    options.store = std::make_shared<SqliteCredentialStore>(std::move(store));
    options.databaseId = settings.store.string();
    options.nonces = nonces;
    // The ledger checks exactly the nonce the plug-in verified, when the module tells it.
    if (nonces && module.TellsVerifiedNonce())
        options.nonceFresh = [ledger = nonces](std::string_view nonce) { return ledger->Consume(std::string(nonce)); };
    server = std::make_unique<zx8::host::Server>(module, std::move(options));
}

GateVerdict Zx8Gate::Check(const std::optional<std::string>& authorization) const
{
    // An absent value leaves this list empty, which stands for a request without credentials.
    HeaderList headers;
    if (authorization) headers.emplace_back("Authorization", *authorization);
    // Starts as a Fault, so the early returns for an exception and for a broken check need only
    // set the note.
    GateVerdict result;
    ServerVerdict verdict;
    try {
        verdict = AuthenticateRequest(*server, nonces.get(), headers);
    } catch (const std::exception& e) {
        result.note = e.what();
        return result;
    }
    result.note = verdict.note;
    // Tested before authorized and challenge, so that a broken check neither admits the player nor
    // asks for credentials again.
    if (verdict.broken) return result;
    if (verdict.authorized) {
        result.kind = GateVerdict::Kind::Accepted;
        result.user = verdict.user;
        return result;
    }
    result.kind = GateVerdict::Kind::Challenged;
    result.challenge = verdict.challenge.value_or("");
    return result;
}

Zx8Answerer::Zx8Answerer(const zx8::host::Module& module, ClientSettings settings)
    : module(module), settings(std::move(settings))
{
}

ClientReply Zx8Answerer::Answer(const std::string& challenge) const
{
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
    // A challenge that cannot be parsed and one without a realm both give the empty string.
    return parameters ? parameters->Find("realm").value_or("") : "";
}

}  // namespace zx8tool::rtsp
