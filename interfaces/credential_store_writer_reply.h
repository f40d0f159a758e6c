#pragma once
// Answers of a credential store's write side; the authenticator is the reply the
// store receives, and passes each answer on to its caller's reply.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreWriterReply : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A01);
    // The store's answer to WriteEntryA, passed on to the pending write's reply as it is.
    // Called when: once per write, by the store, during the write or later.
    // Holds: nothing; status and user are passed on, once.
    // Answers:
    // - S_OK, always; with no write pending (a store that answers twice) it changes
    //   nothing.
    virtual Result ZX8_CALL WriteEntryADone(Result status, IByteBuffer* user) = 0;
    // The store's answer to WriteEntryB, passed on as WriteEntryADone passes its own.
    // Called when: as WriteEntryADone.
    // Holds: as WriteEntryADone.
    // Answers: as WriteEntryADone.
    virtual Result ZX8_CALL WriteEntryBDone(Result status, IByteBuffer* user) = 0;
    // The store's answer to SetCredentials, passed on as WriteEntryADone passes its own.
    // Called when: as WriteEntryADone.
    // Holds: as WriteEntryADone.
    // Answers: as WriteEntryADone.
    virtual Result ZX8_CALL SetCredentialsDone(Result status, IByteBuffer* user) = 0;
};

}  // namespace zx8
