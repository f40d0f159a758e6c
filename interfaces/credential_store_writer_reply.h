#pragma once
// Answers of a credential store's write side.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreWriterReply : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A01);
    virtual Result ZX8_CALL WriteEntryADone(Result status, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL WriteEntryBDone(Result status, IByteBuffer* user) = 0;
    virtual Result ZX8_CALL SetCredentialsDone(Result status, IByteBuffer* user) = 0;
};

}  // namespace zx8
