#pragma once
// The property set that classifies the plug-in.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IPluginProperties : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002901);
    virtual Result ZX8_CALL GetProperties(IPropertySet** out) = 0;
};

}  // namespace zx8
