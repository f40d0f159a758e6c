#pragma once
// Write side of a credential store; passwords reach the store only as stored digests.

#include "interfaces/credential_store_writer_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreWriter : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A02);
    virtual Result ZX8_CALL WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user,
                                           IByteBuffer* password) = 0;
};

}  // namespace zx8
