#pragma once
// The host context's object factory.

#include "interfaces/unknown.h"

namespace zx8 {

struct IObjectFactory : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000000);
    // Makes the credential store manager.
    // Called when: in the Configure that opens the store, once, with
    // kCredentialStoreManagerClass (class_ids.h); never with another class. Asked for on
    // the host context then.
    // Holds: hand out an object answering ICredentialStoreManager, with a reference; it is
    // released before Configure returns.
    // Answers: not examined: null means no store.
    virtual Result ZX8_CALL CreateInstance(const Guid& classId, IUnknown** out) = 0;
};

}  // namespace zx8
