#pragma once
// The verified user, reached from the principal handed to the request.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IAuthPrincipal : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002807);
    virtual Result ZX8_CALL GetUserName(IByteBuffer** out) = 0;
    virtual Result ZX8_CALL GetRealm(IByteBuffer** out) = 0;
};

}  // namespace zx8
