#pragma once
// The host context's preference reader.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IPreferences : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000500);
    virtual Result ZX8_CALL ReadPreference(const char* name, IByteBuffer** value) = 0;
};

}  // namespace zx8
