#pragma once
// Read side of a credential store. The host's store implements it for the
// plug-in's verification; the authenticator implements it too, in front of that
// store, and hands no stored digest out.

#include "interfaces/credential_store_reader_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreReader : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A06);
    // The store's own reader object.
    // Called when: by a host; the plug-in never calls it on its own.
    // Holds: nothing.
    // Answers (on the authenticator):
    // - What the store's reader answers, its out-parameter untouched: forwarded.
    // - E_NOINTERFACE with null when no store is open.
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL GetReaderObject(void** out) = 0;
    // A read that would hand a stored entry out.
    // Called when: the plug-in never calls it on the store.
    // Holds: nothing.
    // Answers (on the authenticator):
    // - S_OK, after ReadEntryDone(E_NOTIMPL, user) at once: refused.
    // - E_UNEXPECTED_CALL for a null reply.
    virtual Result ZX8_CALL ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user) = 0;
    // The user's stored digest, for the verification.
    // Called when: on the store, by Authenticate with a ZX8 answer, with the authenticator
    // as reply and the answer's user name (a buffer of the plug-in's; null when the answer
    // named none).
    // Holds: reply and user are borrowed: AddRef them to answer later. Answer exactly once
    // with reply->CredentialsFetched, during the call or later.
    // Answers (on the store): what the call answers is what Authenticate answers.
    // Answers (on the authenticator, which hands no digest out):
    // - S_OK, after CredentialsFetched(E_NOTIMPL, user, null) at once: refused.
    // - E_UNEXPECTED_CALL for a null reply.
    virtual Result ZX8_CALL FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user) = 0;
};

}  // namespace zx8
