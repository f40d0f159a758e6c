#pragma once
// Copy and printable description of a byte buffer.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IBufferInspect : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00003105);
    virtual Result ZX8_CALL Clone(IByteBuffer** out) = 0;
    virtual Result ZX8_CALL Describe(IByteBuffer** out) = 0;
};

}  // namespace zx8
