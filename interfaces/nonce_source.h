#pragma once
// The host context's source of challenge nonces.

#include "interfaces/unknown.h"

namespace zx8 {

struct NoncePair {
    int32_t first;
    int32_t second;
};

struct INonceSource : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000101);
    // Slots 3 to 5 belong to the host and are never called by the plug-in.
    virtual Result ZX8_CALL Reserved3() = 0;
    virtual Result ZX8_CALL Reserved4() = 0;
    virtual Result ZX8_CALL Reserved5() = 0;
    virtual NoncePair ZX8_CALL GetNoncePair() = 0;
};

}  // namespace zx8
