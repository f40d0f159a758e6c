#pragma once
// Host object that opens credential stores by name.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreManager : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A00);
    virtual Result ZX8_CALL OpenStore(IByteBuffer* storeId, IUnknown** store) = 0;
};

}  // namespace zx8
