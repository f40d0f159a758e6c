#pragma once
// The property set that classifies the plug-in.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IPluginProperties : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002901);
    // A new set on every call, with one reference for the caller, holding three
    // texts: names::kPluginType names::kPluginTypeAuthenticator, names::kPluginId
    // names::kPluginIdZx8 and names::kProtocolId names::kProtocolIdZx8. The caller may
    // change it. E_OUTOFMEMORY with null (never a set lacking a property); E_POINTER
    // for a null out-parameter. Reads no state.
    virtual Result ZX8_CALL GetProperties(IPropertySet** out) = 0;
};

}  // namespace zx8
