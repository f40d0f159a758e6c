#pragma once
// The host context's object factory.

#include "interfaces/unknown.h"

namespace zx8 {

struct IObjectFactory : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000000);
    virtual Result ZX8_CALL CreateInstance(const Guid& classId, IUnknown** out) = 0;
};

}  // namespace zx8
