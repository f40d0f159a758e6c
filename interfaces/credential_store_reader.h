#pragma once
// Read side of a credential store.

#include "interfaces/credential_store_reader_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreReader : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A06);
    virtual Result ZX8_CALL GetReaderObject(void** out) = 0;
    virtual Result ZX8_CALL ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user) = 0;
};

}  // namespace zx8
