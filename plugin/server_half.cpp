// The server half of ZX8: set-up, challenge, verification against the store.

#include <cstdint>
#include <cstring>
#include <new>

#include "plugin/authenticator_plugin.h"
#include "support/buffer_text.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "zx8/answer_parameters.h"
#include "zx8/formulas.h"
#include "zx8/header_writer.h"
#include "zx8/response_compare.h"
#include "zx8/text_lookup.h"

namespace zx8 {

Result AuthenticatorPlugin::AttachServerContext(IUnknown* context)
{
    hostContext.Hold(context);
    preferences.QueryFrom(context);
    return S_OK;
}

Result AuthenticatorPlugin::Configure(IPropertySet* newOptions)
{
    if (hostContext.IsEmpty()) return E_UNEXPECTED_CALL;
    options.Hold(newOptions);
    if (options.IsEmpty()) return S_OK;

    // The first configuration that carries a realm or a store name fixes it.
    if (realm.IsEmpty()) {
        InterfaceHolder<IByteBuffer> value;
        if (LookupText(options.Get(), names::kRealm, value) != nullptr) realm.Hold(value.Get());
    }
    if (storeId.IsSet()) return S_OK;
    {
        InterfaceHolder<IByteBuffer> value;
        if (LookupText(options.Get(), names::kDatabaseId, value) != nullptr) storeId.Hold(value.Get());
    }
    if (storeId.IsEmpty()) return S_OK;

    // Declared in reverse so that they are released factory first, store last.
    InterfaceHolder<IUnknown> store;
    InterfaceHolder<IUnknown> created;
    InterfaceHolder<ICredentialStoreManager> manager;
    InterfaceHolder<IObjectFactory> factory;
    factory.QueryFrom(hostContext.Get());
    if (factory.IsSet()) factory.Get()->CreateInstance(kCredentialStoreManagerClass, created.OutSlot());
    manager.QueryFrom(created.Get());
    if (manager.IsSet()) manager.Get()->OpenStore(storeId.Get(), store.OutSlot());
    storeReader.QueryFrom(store.Get());
    storeWriter.QueryFrom(store.Get());
    return S_OK;
}

Result AuthenticatorPlugin::Authenticate(IServerAuthReply* reply, IHostRequest* request)
{
    ForgetVerifiedAnswer();
    if (reply == nullptr) return E_UNEXPECTED_CALL;
    serverReply.Hold(reply);
    serverRequest.Hold(request);
    requestContext.QueryFrom(request);

    InterfaceHolder<IPropertySet> headers;
    if (requestContext.IsSet()) request->FetchRequestHeaders(headers.OutSlot());
    if (headers.IsEmpty()) {
        // Taken out of the fields first: the host may start its next exchange from the callback.
        InterfaceHolder<IServerAuthReply> done;
        done.Hold(reply);
        serverRequest.Reset();
        requestContext.Reset();
        serverReply.Reset();
        done.Get()->AuthenticationDone(E_UNEXPECTED_CALL, request);
        return E_UNEXPECTED_CALL;
    }

    InterfaceHolder<IByteBuffer> answer;
    size_t answerLength = 0;
    const char* answerText = LookupText(headers.Get(), kAnswerHeader, answer, &answerLength);
    if (!HasSchemeToken(answerText, answerLength)) return IssueChallenge();

    // Parsed into the parameters and the user name buffer of the last exchange when
    // nothing else holds them: a verification then takes no allocation.
    AnswerParameters* parsed = AnswerParameters::Reuse(authParameters);
    if (parsed != nullptr) {
        parsed->Parse(answerText, answerLength, preferences.Get());
        parsed->UserNameBuffer(userName);
    } else {
        userName.Reset();
    }
    if (storeReader.IsEmpty() || parsed == nullptr) {
        // Nothing to verify against: the answer fails as a verification would.
        const Result why = parsed == nullptr ? E_OUTOFMEMORY : E_NOINTERFACE;
        ConcludeVerification(false);
        return why;
    }
    // Held for the call: the store may answer inside it, and that ends the exchange.
    InterfaceHolder<ICredentialStoreReader> reader;
    reader.Hold(storeReader.Get());
    InterfaceHolder<IByteBuffer> user;
    user.Hold(userName.Get());
    return reader.Get()->FetchCredentials(static_cast<ICredentialStoreReaderReply*>(this), user.Get());
}

Result AuthenticatorPlugin::CredentialsFetched(Result status, IByteBuffer*, IByteBuffer* storedDigest)
{
    // A store that answers twice, or when nothing is pending, changes nothing.
    const AnswerParameters* parsed = authParameters.Get();
    if (parsed == nullptr || !parsed->Pending() || serverReply.IsEmpty()) return S_OK;

    // A user the store does not know costs the work a wrong password costs, so that
    // the time of the refusal does not tell which it was: the response is computed
    // over kNoUserDigest all the same, and never counts.
    const bool found = Succeeded(status) && storedDigest != nullptr;
    size_t storedLength = kDigestTextSize - 1;
    const char* storedText = found ? BufferText(storedDigest, &storedLength) : kNoUserDigest;
    char expected[kDigestTextSize];
    const char* clientText = parsed->Response();
    const bool matches = Succeeded(ResponseText(storedText, storedLength, parsed->Nonce(), parsed->NonceLength(),
                                                parsed->GuidText(), parsed->GuidLength(), expected)) &&
                         clientText != nullptr &&
                         ResponseMatchesDigestText(expected, kDigestTextSize - 1, clientText, parsed->ResponseLength());
    ConcludeVerification(found && matches);
    return S_OK;
}

void AuthenticatorPlugin::ConcludeVerification(bool verified)
{
    if (verified) {
        authorized = 1;
        KeepVerifiedAnswer();
        if (requestContext.IsSet()) requestContext.Get()->SetPrincipal(PrimaryUnknown());
    } else {
        authorized = 0;
        userName.Reset();
    }
    // Kept for the next answer to be parsed into; no longer pending.
    if (authParameters.IsSet()) authParameters.Get()->Finish();
    IssueChallenge();
}

Result AuthenticatorPlugin::IssueChallenge()
{
    Result status = S_OK;
    if (authorized == 0 && realm.IsSet() && !IsWritableValue(realm.Get())) {
        // A realm that would break the header, or that a client could not read back
        // whole, is never sent: the host hears why instead of a challenge.
        status = E_INVALIDARG;
    } else if (authorized == 0) {
        status = E_OUTOFMEMORY;
        size_t realmLength = 0;
        const char* realmText = BufferText(realm.Get(), &realmLength);
        if (realmText == nullptr) realmText = "";
        InterfaceHolder<IPropertySet> headers;
        PropertySet* set = new (std::nothrow) PropertySet();
        headers.Hold(set);
        InterfaceHolder<INonceSource> nonces;
        nonces.QueryFrom(hostContext.Get());
        if (set != nullptr && PutChallenge(realmText, realmLength, nonces.Get(), set)) {
            status = S_OK;
            if (serverRequest.IsSet()) serverRequest.Get()->StoreResponseHeaders(set);
        }
    }
    // Taken out of the fields before the callback, which may start the next exchange.
    InterfaceHolder<IServerAuthReply> reply;
    InterfaceHolder<IHostRequest> request;
    reply.Hold(serverReply.Get());
    request.Hold(serverRequest.Get());
    serverRequest.Reset();
    requestContext.Reset();
    serverReply.Reset();
    if (reply.IsSet()) reply.Get()->AuthenticationDone(status, request.Get());
    return status;
}

int32_t AuthenticatorPlugin::IsAuthorized() { return authorized; }

Result AuthenticatorPlugin::GetPrincipal(IUnknown** out)
{
    if (out == nullptr) return E_POINTER;
    *out = PrimaryUnknown();
    AddRef();
    return S_OK;
}

Result AuthenticatorPlugin::GetUserName(IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = userName.Get();
    if (*out == nullptr) return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}

Result AuthenticatorPlugin::GetRealm(IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = realm.Get();
    if (*out == nullptr) return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}

}  // namespace zx8
