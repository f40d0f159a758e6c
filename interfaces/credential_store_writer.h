#pragma once
// Write side of a credential store; passwords reach the store only as stored digests.
// The host's store implements it; the authenticator implements it too, in front of
// that store, for a host that provisions users: each write goes to the store's
// writer with the authenticator as its reply, and the store's answer comes back to
// the caller's reply, once.
//
// One write is pending at a time: a write started while another awaits the store
// takes its place, and the earlier caller's reply is never answered. On the store:
// answer exactly once through the matching method of the reply, during the call or
// later.
//
// Each write of the authenticator answers:
// - S_OK once forwarded to the store's writer; what the store's call answers is not
//   passed on: its answer comes through the reply.
// - E_UNEXPECTED_CALL for a null reply, calling nothing.
// - E_NOINTERFACE without an open store, after the matching Done(E_NOINTERFACE) at
//   once.

#include "interfaces/credential_store_writer_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreWriter : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A02);
    // Asks the store to write its entry A for the user. What that entry holds is the
    // store's own: the plug-in gives it no meaning, adds nothing (no password, no
    // digest) and passes the user name alone on.
    // Called when: by a host that provisions users.
    // Holds: the caller's reply until the store answers; the user buffer is passed through
    // borrowed.
    // Answers: as every write above.
    virtual Result ZX8_CALL WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user) = 0;
    // Asks the store to write its entry B for the user, as WriteEntryA does: what it
    // holds is the store's own, and only the user name is passed on.
    // Called when: by a host that provisions users.
    // Holds: as WriteEntryA.
    // Answers: as every write above.
    virtual Result ZX8_CALL WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user) = 0;
    // Sets a user's password: the store receives, in the password's place, the stored
    // digest of user name, configured realm and password, a new 64-byte buffer holding 32
    // lowercase hexadecimal digits, a NUL and zeros.
    // Called when: by a host that provisions users, after Configure gave a realm.
    // Holds: the caller's reply until the store answers. The password is read during the
    // call and never kept or passed on.
    // Answers: as every write above, and:
    // - The store receives null in the digest's place when the user name, the password or
    //   the realm is missing or holds no text, or when the three exceed 1021 characters:
    //   refuse that.
    // - E_OUTOFMEMORY, after SetCredentialsDone(E_OUTOFMEMORY), with the store not called,
    //   when there is no memory for the digest.
    virtual Result ZX8_CALL SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user,
                                           IByteBuffer* password) = 0;
};

}  // namespace zx8
