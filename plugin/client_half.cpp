// The client half of ZX8: a challenge becomes a credential prompt, the user's
// answer becomes an Authorization header.

#include <new>

#include "plugin/authenticator_plugin.h"
#include "support/plugin_buffer.h"
#include "support/wipe.h"
#include "zx8/formulas.h"
#include "zx8/header_writer.h"
#include "zx8/text_lookup.h"

namespace zx8 {
namespace {

// Handed to the host unchanged; the host fills in %Realm% and %URI%.
constexpr char kPromptTemplate[] =
    "The Realm %Realm% has indicated that %URI% is secure \t    content. Please fill out the credentials "
    "requested below \t    to gain access. ";
static_assert(sizeof(kPromptTemplate) == 137, "the prompt template has 136 characters");

void SetTextValue(IPropertySet* set, const char* name, const char* value)
{
    InterfaceHolder<IByteBuffer> text;
    MakeTextBuffer(value, text.OutSlot());
    if (text.IsSet()) set->SetText(name, text.Get());
}

}  // namespace

void AuthenticatorPlugin::FinishChallenge(Result status, IHostRequest* request)
{
    InterfaceHolder<IClientAuthReply> reply;
    reply.Hold(clientReply.Get());
    clientReply.Reset();
    if (reply.IsSet()) reply.Get()->ChallengeDone(status, request);
}

Result AuthenticatorPlugin::HandleChallenge(IClientAuthReply* reply, IHostRequest* request)
{
    if (reply == nullptr) return E_UNEXPECTED_CALL;
    if (request == nullptr) {
        reply->ChallengeDone(E_UNEXPECTED_CALL, nullptr);
        return E_UNEXPECTED_CALL;
    }
    clientRequest.Hold(request);
    requestContext.QueryFrom(request);
    clientReply.Hold(reply);

    InterfaceHolder<IPropertySet> headers;
    request->FetchResponseHeaders(headers.OutSlot());
    if (headers.IsEmpty()) {
        FinishChallenge(E_UNEXPECTED_CALL, request);
        return E_UNEXPECTED_CALL;
    }
    InterfaceHolder<IByteBuffer> challenge;
    if (!HasSchemeToken(LookupText(headers.Get(), kChallengeHeader, challenge))) {
        FinishChallenge(E_FAIL, nullptr);
        return E_FAIL;
    }
    InterfaceHolder<IPropertySet> prompt;
    const Result built = BuildPromptSet(headers.Get(), prompt.OutSlot());
    // Held for the call: the host may answer inside it, which releases clientReply.
    InterfaceHolder<ICredentialsPrompt> user;
    user.QueryFrom(reply);
    if (user.IsEmpty() || prompt.IsEmpty()) {
        // A reply that cannot prompt ends the exchange as a missing challenge does.
        const Result why = user.IsEmpty() ? E_FAIL : (Failed(built) ? built : E_OUTOFMEMORY);
        FinishChallenge(why, nullptr);
        return why;
    }
    return user.Get()->RequestCredentials(static_cast<ICredentialsReply*>(this), prompt.Get());
}

Result AuthenticatorPlugin::BuildPromptSet(IPropertySet* responseHeaders, IPropertySet** out)
{
    InterfaceHolder<IByteBuffer> challenge;
    if (LookupText(responseHeaders, kChallengeHeader, challenge) == nullptr) return E_FAIL;
    const Result parsed = ParseSchemeParameters(challenge.Get(), out);
    if (Failed(parsed) || *out == nullptr) return parsed;
    SetTextValue(*out, names::kPrompt, kPromptTemplate);
    SetTextValue(*out, names::kUser, names::kAskedField);
    SetTextValue(*out, names::kPassword, names::kAskedHiddenField);
    return parsed;
}

Result AuthenticatorPlugin::CredentialsReady(Result status, IPropertySet* answer)
{
    if (clientReply.IsEmpty()) return E_UNEXPECTED_CALL;
    if (requestContext.IsEmpty()) {
        FinishChallenge(E_UNEXPECTED_CALL, nullptr);
        return E_UNEXPECTED_CALL;
    }
    // Kept for the calls below, whatever the host does to the object meanwhile.
    InterfaceHolder<IHostRequest> request;
    request.Hold(clientRequest.Get());
    if (Failed(status)) {
        FinishChallenge(status, request.Get());
        return status;
    }
    if (answer == nullptr) {
        FinishChallenge(E_FAIL, request.Get());
        return E_FAIL;
    }
    InterfaceHolder<IPropertySet> headers;
    Result result;
    {
        // The stored digest reaches no one: it stays a text here instead of a buffer,
        // wiped before the host is called again.
        WipedText<kDigestTextSize> digest;
        result = StoredDigestText(answer, digest.Data());
        if (Succeeded(result)) result = WriteAuthorizationHeader(answer, digest.Data(), headers.OutSlot());
    }
    if (request.IsSet()) request.Get()->StoreRequestHeaders(headers.Get());
    answerSent = 1;
    FinishChallenge(S_OK, request.Get());
    return result;
}

int32_t AuthenticatorPlugin::AnswerSent() { return answerSent; }

Result AuthenticatorPlugin::ClientNotify(int32_t) { return S_OK; }

}  // namespace zx8
