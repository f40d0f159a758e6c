#pragma once
// Read side of a credential store. The host's store implements it for the
// plug-in's verification; the authenticator implements it too, in front of that
// store, and hands no stored digest out.

#include "interfaces/credential_store_reader_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreReader : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A06);
    // The plug-in never calls it on its own. On the authenticator: forwarded to the
    // store's reader, out-parameter and answer untouched; E_NOINTERFACE with null
    // when no store is open; E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL GetReaderObject(void** out) = 0;
    // The plug-in never calls it on the store. On the authenticator: refused, by
    // ReadEntryDone(E_NOTIMPL, user) at once and S_OK; E_UNEXPECTED_CALL for a null
    // reply.
    virtual Result ZX8_CALL ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user) = 0;
    // On the store: called by Authenticate with a ZX8 answer, the authenticator as
    // reply and the answer's user name (a buffer of the plug-in's; null when the answer
    // named none), both borrowed: AddRef them to answer later. Answer exactly once
    // with reply->CredentialsFetched, during the call or later; what the call answers
    // is what Authenticate answers. On the authenticator: refused, by
    // CredentialsFetched(E_NOTIMPL, user, null) at once and S_OK; E_UNEXPECTED_CALL
    // for a null reply.
    virtual Result ZX8_CALL FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user) = 0;
};

}  // namespace zx8
