#pragma once
// A request's context; receives the authenticated principal.

#include "interfaces/unknown.h"

namespace zx8 {

struct IRequestContext : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000217);
    virtual Result ZX8_CALL SetPrincipal(IUnknown* principal) = 0;
};

}  // namespace zx8
