#pragma once
// The host's answer to a credential prompt.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialsReply : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002800);
    virtual Result ZX8_CALL CredentialsReady(Result status, IPropertySet* answer) = 0;
};

}  // namespace zx8
