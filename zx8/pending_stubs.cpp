// Operations whose behaviour arrives with the exchanges; until then they refuse.

#include "frame/authenticator_plugin.h"

namespace zx8 {

// Answers AuthenticatorPlugin calls without doing any authentication: most return E_NOTIMPL and
// ignore their arguments. The exceptions report what the object already holds, namely the two
// flags and the user name and realm buffers, and nothing here changes that state. No call here
// depends on an earlier one, except that the two name getters fail while their holder is empty.
Result AuthenticatorPlugin::GetProperties(IPropertySet** out)
{
    // Clears the caller's slot before refusing, so a stale pointer is not taken for a result; a
    // null slot is tolerated.
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
}
Result AuthenticatorPlugin::AttachServerContext(IUnknown*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::Configure(IPropertySet*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::Authenticate(IServerAuthReply*, IHostRequest*) { return E_NOTIMPL; }
int32_t AuthenticatorPlugin::IsAuthorized() { return authorized; }
Result AuthenticatorPlugin::GetPrincipal(IUnknown** out)
{
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
}
// Lends out the held buffer with a reference added for the caller, who must release it; the holder
// keeps its own.
Result AuthenticatorPlugin::GetUserName(IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = userName.Get();
    // An empty holder has already put null in the caller's slot, and returning here keeps AddRef
    // off a null pointer.
    if (*out == nullptr) return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}
// Follows the same ownership rule as GetUserName, with E_POINTER for a null slot and E_FAIL while
// no realm is held.
Result AuthenticatorPlugin::GetRealm(IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = realm.Get();
    if (*out == nullptr) return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}
Result AuthenticatorPlugin::HandleChallenge(IClientAuthReply*, IHostRequest*) { return E_NOTIMPL; }
int32_t AuthenticatorPlugin::AnswerSent() { return answerSent; }
// Reports success for any value and ignores it, so a notification never fails the caller.
Result AuthenticatorPlugin::ClientNotify(int32_t) { return S_OK; }
Result AuthenticatorPlugin::CredentialsReady(Result, IPropertySet*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::GetReaderObject(void** out)
{
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
}
Result AuthenticatorPlugin::ReadEntry(ICredentialStoreReaderReply*, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::FetchCredentials(ICredentialStoreReaderReply*, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::ReadEntryDone(Result, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::CredentialsFetched(Result, IByteBuffer*, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::WriteEntryA(ICredentialStoreWriterReply*, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::WriteEntryB(ICredentialStoreWriterReply*, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::SetCredentials(ICredentialStoreWriterReply*, IByteBuffer*, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::WriteEntryADone(Result, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::WriteEntryBDone(Result, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::SetCredentialsDone(Result, IByteBuffer*) { return E_NOTIMPL; }
Result AuthenticatorPlugin::ParseSchemeParameters(IByteBuffer*, IPropertySet**) { return E_NOTIMPL; }
Result AuthenticatorPlugin::BuildAuthorizationHeader(IPropertySet*, IByteBuffer*, IPropertySet**) { return E_NOTIMPL; }
Result AuthenticatorPlugin::IssueChallenge() { return E_NOTIMPL; }
Result AuthenticatorPlugin::BuildPromptSet(IPropertySet*, IPropertySet**) { return E_NOTIMPL; }

}  // namespace zx8
