#pragma once
// Server set-up: host context, then realm and credential store.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IAuthServerSetup : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002900);
    virtual Result ZX8_CALL AttachServerContext(IUnknown* context) = 0;
    virtual Result ZX8_CALL Configure(IPropertySet* options) = 0;
};

}  // namespace zx8
