#pragma once
// Answers of a credential store's read side; the authenticator is the reply the
// store receives.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreReaderReply : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A05);
    // The store's answer to ReadEntry.
    // Called when: never expected: the plug-in never asks a store for ReadEntry.
    // Holds: nothing.
    // Answers:
    // - E_NOTIMPL, doing nothing.
    virtual Result ZX8_CALL ReadEntryDone(Result status, IByteBuffer* user) = 0;
    // The store's answer to FetchCredentials: S_OK with the user's stored digest as a text
    // (32 lowercase hexadecimal digits ending at a NUL within Size()); a failure status, or
    // no digest, refuses the answer. The exchange ends inside this call (SetPrincipal or
    // the challenge, then AuthenticationDone).
    // Called when: once per FetchCredentials, during it or later.
    // Holds: nothing: both buffers are borrowed and read during the call only; the user
    // name is not looked at.
    // Answers:
    // - S_OK, always. An answer with nothing awaiting it (a second answer, or one before
    //   any Authenticate) changes nothing.
    virtual Result ZX8_CALL CredentialsFetched(Result status, IByteBuffer* user, IByteBuffer* storedDigest) = 0;
};

}  // namespace zx8
