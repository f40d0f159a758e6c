/*
 * Hands out the one store it owns and logs each requested name, even when the call then fails.
 */
#include "independent_host/credential_store_manager.h"

namespace independent_host {

zx8::Result ZX8_CALL CredentialStoreManager::OpenStore(zx8::IByteBuffer* storeId, zx8::IUnknown** out)
{
    opened.push_back(storeId != nullptr ? std::optional<std::string>(BufferText(storeId)) : std::nullopt);
    Record("OpenStore(" + (opened.back() ? *opened.back() : std::string("(null)")) + ")");
    if (out == nullptr) return zx8::E_POINTER;
    *out = nullptr;
    if (!opens) return zx8::E_FAIL;
    *out = store.Unknown();
    // The caller gets its own reference and has to release it.
    store.AddRef();
    return zx8::S_OK;
}

}  // namespace independent_host
