#pragma once
// Answers of a credential store's write side; the authenticator is the reply the
// store receives, and passes each answer on to its caller's reply.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreWriterReply : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A01);
    // Each passes status and user on to the reply of the pending write, once, and
    // answers S_OK; with no write pending (a store that answers twice) it changes
    // nothing. The caller's reply hears the store's status as it is.
    virtual Result ZX8_CALL WriteEntryADone(Result status, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL WriteEntryBDone(Result status, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL SetCredentialsDone(Result status, IByteBuffer* user) = 0;
};

}  // namespace zx8
