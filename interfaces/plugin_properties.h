#pragma once
// The property set that classifies the plug-in.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IPluginProperties : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002901);
    // The set that classifies the plug-in: three texts, names::kPluginType
    // names::kPluginTypeAuthenticator, names::kPluginId names::kPluginIdZx8 and
    // names::kProtocolId names::kProtocolIdZx8.
    // Called when: any time; it reads no state.
    // Holds: nothing: a new set on every call, which the caller may change.
    // Answers:
    // - S_OK with the set and one reference for the caller.
    // - E_OUTOFMEMORY with null (never a set lacking a property).
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL GetProperties(IPropertySet** out) = 0;
};

}  // namespace zx8
