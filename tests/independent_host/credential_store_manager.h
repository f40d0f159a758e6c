#pragma once
// What the host's factory makes for the credential store manager class: it opens
// its one store under any name (or refuses, when the test says so) and records
// the names asked for.

#include <optional>
#include <string>
#include <vector>

#include "independent_host/credential_store.h"
#include "independent_host/host_object.h"
#include "interfaces/credential_store_manager.h"

namespace independent_host {

class CredentialStoreManager : public HostObject<zx8::ICredentialStoreManager> {
public:
    CredentialStore& Store() { return store; }
    // Store names given to OpenStore, in order (nullopt for a null buffer).
    const std::vector<std::optional<std::string>>& Opened() const { return opened; }

    bool opens = true;  // false: OpenStore writes null and answers E_FAIL

    bool Balanced() const override { return RefCounted::Balanced() && store.Balanced(); }

    zx8::Result ZX8_CALL OpenStore(zx8::IByteBuffer* storeId, zx8::IUnknown** out) override;

private:
    CredentialStore store;
    std::vector<std::optional<std::string>> opened;
};

}  // namespace independent_host
