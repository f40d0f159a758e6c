#pragma once
// Answers of a credential store's read side.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreReaderReply : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A05);
    virtual Result ZX8_CALL ReadEntryDone(Result status, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL CredentialsFetched(Result status, IByteBuffer* user, IByteBuffer* storedDigest) = 0;
};

}  // namespace zx8
