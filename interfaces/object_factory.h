#pragma once
// The host context's object factory.

#include "interfaces/unknown.h"

namespace zx8 {

struct IObjectFactory : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000000);
    // Asked for on the host context in the Configure that opens the store, and called
    // then once with kCredentialStoreManagerClass (class_ids.h); never with another
    // class. Hand out an object answering ICredentialStoreManager, with a reference
    // (released before Configure returns). The result is not examined: null means no
    // store.
    virtual Result ZX8_CALL CreateInstance(const Guid& classId, IUnknown** out) = 0;
};

}  // namespace zx8
