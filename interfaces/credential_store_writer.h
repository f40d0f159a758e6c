#pragma once
// Write side of a credential store; passwords reach the store only as stored digests.
// The host's store implements it; the authenticator implements it too, in front of
// that store, for a host that provisions users: each write goes to the store's
// writer with the authenticator as its reply, and the store's answer comes back to
// the caller's reply, once.
//
// On the authenticator, each write: E_UNEXPECTED_CALL for a null reply, calling
// nothing; without an open store, the matching Done(E_NOINTERFACE) at once and
// E_NOINTERFACE; otherwise S_OK once forwarded (what the store's call answers is not
// passed on: its answer comes through the reply). One write is pending at a time: a
// write started while another awaits the store takes its place, and the earlier
// caller's reply is never answered. On the store: answer exactly once through the
// matching method of the reply, during the call or later.

#include "interfaces/credential_store_writer_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreWriter : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A02);
    // Forwarded as they are, the user buffer passed through (borrowed).
    virtual Result ZX8_CALL WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user) = 0;
    // The store receives, in the password's place, the stored digest of user name,
    // configured realm and password: a new 64-byte buffer holding 32 lowercase
    // hexadecimal digits, a NUL and zeros. It receives null when the user name, the
    // password or the realm is missing or holds no text, or when the three exceed
    // 1021 characters: refuse that. The password is read during the call and never
    // kept or passed on. No memory for the digest: SetCredentialsDone(E_OUTOFMEMORY)
    // and E_OUTOFMEMORY, the store not called.
    virtual Result ZX8_CALL SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user,
                                           IByteBuffer* password) = 0;
};

}  // namespace zx8
