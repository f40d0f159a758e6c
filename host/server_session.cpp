/*
 * Runs one request through a freshly created authenticator and turns the outcome into a
 * ServerVerdict. AuthenticateRequest first sifts the headers: an Authorization value goes on to
 * the plug-in only when it is the sole one and CheckAnswer accepts it, so a refused answer reaches
 * the plug-in as a request without one. It then attaches the context, configures the
 * authenticator, starts the exchange and runs the queued replies before it reads any result. The
 * verdict's note carries the first reason for refusal and is cleared once a user name is in hand.
 */
#include "host/server_session.h"

#include "host/byte_buffer.h"
#include "host/host_context.h"
#include "host/property_set.h"
#include "host/replies.h"
#include "host/scheme_parameters.h"
#include "interfaces/auth_principal.h"
#include "interfaces/auth_server_exchange.h"
#include "interfaces/auth_server_setup.h"

namespace zx8host {

namespace {

// Folds ASCII letters only, by adding 32 ('A' is 65, 'a' is 97), so the result does not depend on
// the locale.
bool SameHeaderName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// Whether a ZX8 answer names a nonce this server issued and nobody has used.
// An answer that could be read two ways never reaches the plug-in.
std::string CheckAnswer(const std::string& answer, NonceLedger* nonces)
{
    // A reader that stops at a NUL would see a shorter answer than one that goes by the length.
    if (answer.find('\0') != std::string::npos) return "malformed ZX8 answer (a NUL in the header)";
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(answer);
    if (!parameters || parameters->oversized) return "malformed ZX8 answer (a parameter is too long)";
    // A count of exactly one also guarantees that Find below has a value to dereference.
    if (parameters->Count("nonce") != 1) return "malformed ZX8 answer (it must name exactly one nonce)";
    // Consuming comes last, so an answer refused for its form above does not use up a nonce.
    if (nonces != nullptr && !nonces->Consume(*parameters->Find("nonce")))
        return "the answer's nonce was not issued here, was used already or has expired";
    return {};
}

}  // namespace

std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers) {
        // The first match wins; a caller that cares about duplicates must count them itself, as
        // AuthenticateRequest does.
        if (SameHeaderName(key, name)) return value;
    }
    return std::nullopt;
}

ServerVerdict AuthenticateRequest(const PluginModule& module, const ServerSettings& settings,
                                  const HeaderList& requestHeaders)
{
    ServerVerdict verdict;
    HeaderList headers;
    int answers = 0;
    for (const auto& header : requestHeaders) {
        if (SameHeaderName(header.first, "Authorization")) {
            ++answers;
        } else {
            headers.push_back(header);
        }
    }
    const std::optional<std::string> answer = FindHeader(requestHeaders, "Authorization");
    // The order of these tests matters: the answer is dereferenced only when the count is one, and
    // FindHeader compares names the same way, so it has a value then.
    if (answers == 0) {
        verdict.note = "no Authorization header";
    } else if (answers > 1) {
        verdict.note = "more than one Authorization header";
    } else if (!IsZx8(*answer)) {
        verdict.note = "the Authorization header is not a ZX8 answer";
    } else {
        verdict.note = CheckAnswer(*answer, settings.nonces.get());
        if (verdict.note.empty()) headers.emplace_back("Authorization", *answer);
    }

    // Declared before the objects below, so it is destroyed after them: the context is given a
    // plain pointer to it.
    WorkQueue queue;
    ContextSettings contextSettings;
    contextSettings.nonces = settings.nonces;
    contextSettings.queue = settings.storeTiming == ReplyTiming::Deferred ? &queue : nullptr;
    contextSettings.errors = settings.errors;
    Ref<HostContext> context = MakeObject<HostContext>(contextSettings);
    Ref<HostRequest> request = MakeObject<HostRequest>(headers, HeaderList{});
    Ref<ServerReply> reply = MakeObject<ServerReply>();
    Ref<zx8::IPropertySet> options = MakePropertySet();
    // The null checks come first, so PutText is not reached with a missing options object.
    if (!context || !request || !reply || !options || !PutText(options.Get(), "Realm", settings.realm) ||
        !PutText(options.Get(), "DatabaseID", settings.store.string()))
        throw std::bad_alloc();

    Ref<zx8::IUnknown> authenticator = module.Create();
    Ref<zx8::IAuthServerSetup> setup = Query<zx8::IAuthServerSetup>(authenticator.Get());
    Ref<zx8::IAuthServerExchange> exchange = Query<zx8::IAuthServerExchange>(authenticator.Get());
    if (!setup || !exchange) throw PluginError("the plug-in's authenticator has no server side");
    setup->AttachServerContext(context->Unknown());
    if (setup->Configure(options.Get()) != zx8::S_OK) {
        verdict.broken = true;
        verdict.note = "the plug-in refused its configuration";
        return verdict;
    }

    // The outcome is judged by the calls the reply received. With deferred timing, the store's
    // replies wait in the queue, so the exchange may end only inside RunAll.
    exchange->Authenticate(reply.Get(), request.Get());
    queue.RunAll();
    // Zero calls means the exchange was left hanging, two or more that it was answered repeatedly;
    // neither outcome can be relied on.
    if (reply->calls != 1) {
        verdict.broken = true;
        verdict.note = "the authentication did not end (" + std::to_string(reply->calls) + " answers)";
        request->DropPrincipal();
        return verdict;
    }
    verdict.challenge = FindText(request->ResponseHeaders(), "WWW-Authenticate");
    // Authorization takes the authenticator's yes, a principal set on the request and a user name
    // that can be read from it.
    if (exchange->IsAuthorized() == 1 && request->PrincipalsSet() > 0) {
        Ref<zx8::IAuthPrincipal> principal = Query<zx8::IAuthPrincipal>(request->Principal());
        Ref<zx8::IByteBuffer> name;
        if (principal && principal->GetUserName(name.OutSlot()) == zx8::S_OK) {
            verdict.authorized = true;
            verdict.user = TextOf(name.Get());
            verdict.note.clear();
        }
    } else if (verdict.note.empty()) {
        // An empty note here means the answer passed CheckAnswer, so the refusal came from the
        // plug-in; an earlier reason is kept.
        verdict.note = "the answer did not verify";
    }
    request->DropPrincipal();
    if (!verdict.authorized && !verdict.challenge) {
        verdict.broken = true;
        verdict.note = "the plug-in neither authorized the request nor challenged it";
    }
    return verdict;
}

}  // namespace zx8host
