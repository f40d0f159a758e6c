/*
 * Plays the host to the plug-in from fixed, in-memory objects, so that an exchange needs no real
 * store, network or user interface. The context hands out the store manager, which hands out the
 * store; the request supplies header sets and keeps those stored on it. Results travel through the
 * reply callbacks, which run before the calling method returns, while the methods' own S_OK says
 * only that the call was taken. The reply objects record the last status and a count for the
 * caller to check.
 */
#include "lean_host.h"

#include <cstring>
#include <vector>

#include "interfaces/guid_preference.h"
#include "support/buffer_text.h"

namespace zx8::bench {

Result LeanStore::GetReaderObject(void** out)
{
    *out = nullptr;
    return S_OK;
}

Result LeanStore::ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user)
{
    reply->ReadEntryDone(E_NOTIMPL, user);
    return S_OK;
}

Result LeanStore::FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user)
{
    // The user name is not looked at: whoever is asked for gets the same digest.
    reply->CredentialsFetched(S_OK, user, &digest);
    return S_OK;
}

Result LeanStore::WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user)
{
    reply->WriteEntryADone(S_OK, user);
    return S_OK;
}

Result LeanStore::WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user)
{
    reply->WriteEntryBDone(S_OK, user);
    return S_OK;
}

Result LeanStore::SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user, IByteBuffer* password)
{
    const char* text = BufferText(password);
    written[0] = 0;
    // strncat appends to the empty string set above and ends it with a null, so a long password is
    // cut to fit and a null one leaves the text empty.
    if (text != nullptr) std::strncat(written, text, sizeof(written) - 1);
    reply->SetCredentialsDone(S_OK, user);
    return S_OK;
}

Result LeanStoreManager::OpenStore(IByteBuffer*, IUnknown** out)
{
    return store.QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(out));
}

void LeanContext::SetGuidPreference(const char* guid)
{
    // Two characters for each one of the GUID and one more: 36 characters get 73 bytes.
    std::vector<char> scrambled(2 * std::strlen(guid) + 1);
    ScrambleGuid(guid, scrambled.data(), scrambled.size());
    guidPreference.emplace(scrambled.data());
}

Result LeanContext::CreateInstance(const Guid& classId, IUnknown** out)
{
    *out = nullptr;
    // A context without a manager refuses every class.
    if (manager == nullptr || !SameGuid(classId, kCredentialStoreManagerClass)) return E_FAIL;
    return manager->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(out));
}

Result LeanContext::ReadPreference(const char* name, IByteBuffer** value)
{
    *value = nullptr;
    if (!guidPreference || std::strcmp(name, kGuidPreferenceName) != 0) return E_FAIL;
    guidPreference->AddRef();
    *value = &*guidPreference;
    return S_OK;
}

void LeanRequest::Keep(IPropertySet*& slot, IPropertySet* headers)
{
    // AddRef comes before Release: if the slot already holds this set, releasing first could drop
    // its last reference.
    if (headers != nullptr) headers->AddRef();
    if (slot != nullptr) slot->Release();
    slot = headers;
}

void LeanRequest::LetGo()
{
    // Storing null releases the set and empties the slot, so a second call does nothing.
    Keep(storedRequest, nullptr);
    Keep(storedResponse, nullptr);
}

Result LeanRequest::StoreRequestHeaders(IPropertySet* headers)
{
    Keep(storedRequest, headers);
    return S_OK;
}

Result LeanRequest::FetchRequestHeaders(IPropertySet** out)
{
    requestHeaders.AddRef();
    *out = &requestHeaders;
    return S_OK;
}

Result LeanRequest::StoreResponseHeaders(IPropertySet* headers)
{
    Keep(storedResponse, headers);
    return S_OK;
}

Result LeanRequest::FetchResponseHeaders(IPropertySet** out)
{
    responseHeaders.AddRef();
    *out = &responseHeaders;
    return S_OK;
}

Result LeanRequest::SetPrincipal(IUnknown*)
{
    ++principals;
    return S_OK;
}

Result LeanServerReply::AuthenticationDone(Result status, IHostRequest*)
{
    ++done;
    lastStatus = status;
    return S_OK;
}

Result LeanClientReply::ChallengeDone(Result status, IHostRequest*)
{
    ++done;
    lastStatus = status;
    return S_OK;
}

Result LeanClientReply::RequestCredentials(ICredentialsReply* callback, IPropertySet* prompt)
{
    // What the user interface reads from the prompt and hands back with the answer.
    static constexpr const char* kCarried[] = {"Realm", "Nonce", "GUID"};
    answer.SetText("UserName", &user);
    answer.SetText("Password", &password);
    for (const char* name : kCarried) {
        IByteBuffer* text = nullptr;
        if (prompt->GetText(name, &text) == S_OK) {
            answer.SetText(name, text);
            text->Release();
        }
    }
    // The callback runs while the answer is still filled; clearing it afterwards keeps one
    // prompt's values out of the next.
    lastReady = callback->CredentialsReady(S_OK, &answer);
    answer.Clear();
    return S_OK;
}

}  // namespace zx8::bench
