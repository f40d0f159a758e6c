#pragma once
// Host object that opens credential stores by name; made by the host context's
// IObjectFactory for kCredentialStoreManagerClass.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialStoreManager : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002A00);
    // Opens the credential store the name gives.
    // Called when: once per authenticator, inside the Configure that first carries a
    // names::kDatabaseId text, with that text's buffer (the host's own, borrowed).
    // Holds: hand out the store with a reference; it should answer ICredentialStoreReader
    // (verification) and ICredentialStoreWriter (pass-through writes), which the plug-in
    // keeps; the store object itself is released before Configure returns.
    // Answers: not examined: null means no store.
    virtual Result ZX8_CALL OpenStore(IByteBuffer* storeId, IUnknown** store) = 0;
};

}  // namespace zx8
