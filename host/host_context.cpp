/*
 * Hands an authenticator what it needs from the host: a credential store manager, preferences and
 * nonces. CreateInstance makes a StoreManager, whose OpenStore turns a file path into a
 * CredentialStore over an open SQLite file. Both objects hold a copy of the same ContextSettings,
 * so they share its preference store and nonce ledger. Exceptions end here as result codes or a
 * zero nonce, because the methods are noexcept and one that escaped would end the process.
 */
#include "host/host_context.h"

#include "host/byte_buffer.h"
#include "host/random_source.h"
#include "interfaces/class_ids.h"
#include "interfaces/credential_store_manager.h"
#include "interfaces/guid_preference.h"

namespace zx8host {

using zx8::Result;

HostContext::HostContext(ContextSettings settings) : settings(std::move(settings)) {}

Result HostContext::CreateInstance(const zx8::Guid& classId, zx8::IUnknown** out) noexcept
{
    if (out == nullptr) return zx8::E_POINTER;
    *out = nullptr;
    if (!zx8::SameGuid(classId, zx8::kCredentialStoreManagerClass)) return zx8::E_NOINTERFACE;
    try {
        // The manager copies the settings, so it may outlive this context; the queue in them is a
        // plain pointer and must outlive both.
        Ref<StoreManager> manager = MakeObject<StoreManager>(settings);
        if (!manager) return zx8::E_OUTOFMEMORY;
        *out = manager->Unknown();
        // Gives the manager's reference to the caller; otherwise the Ref would release it on
        // leaving the block.
        manager.Detach();
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

Result HostContext::ReadPreference(const char* name, zx8::IByteBuffer** value) noexcept
{
    if (name == nullptr || value == nullptr) return zx8::E_POINTER;
    try {
        std::optional<std::string> found;
        if (settings.preferences) {
            // A client's GUID is made the first time it is asked for, and kept from then on.
            if (std::string_view(name) == zx8::kGuidPreferenceName) settings.preferences->EnsureClientGuid();
            found = settings.preferences->Read(name);
        }
        if (!found) return zx8::E_FAIL;
        Ref<zx8::IByteBuffer> buffer = MakeText(*found);
        if (!buffer) return zx8::E_OUTOFMEMORY;
        *value = buffer.Detach();
    } catch (const std::bad_alloc&) {
        return zx8::E_OUTOFMEMORY;
    } catch (...) {
        return zx8::E_FAIL;  // the preferences file could not be written
    }
    return zx8::S_OK;
}

zx8::NoncePair HostContext::IssueNonce() noexcept
{
    // A ledger that throws leads straight to the zero pair; plain random bytes are tried when
    // there is no ledger.
    try {
        if (settings.nonces) return settings.nonces->Issue();
        zx8::NoncePair pair{};
        if (RandomBytes(&pair, sizeof pair)) return pair;
    } catch (...) {
    }
    // Without randomness the nonce is unrecorded, so no answer to it is ever accepted.
    return zx8::NoncePair{0, 0};
}

Result StoreManager::OpenStore(zx8::IByteBuffer* storeId, zx8::IUnknown** store) noexcept
{
    if (store == nullptr) return zx8::E_POINTER;
    *store = nullptr;
    try {
        const std::string path = TextOf(storeId);
        if (path.empty()) return zx8::E_INVALIDARG;
        std::unique_ptr<SqliteStore> file;
        // A StoreError is told to the error sink and answered E_FAIL; anything else thrown, even
        // by the sink, reaches the outer catch and becomes E_OUTOFMEMORY.
        try {
            file = SqliteStore::Open(path, settings.storeMode, settings.realmForNewStore);
        } catch (const StoreError& e) {
            if (settings.errors) settings.errors(e.what());
            return zx8::E_FAIL;
        }
        Ref<CredentialStore> opened = MakeObject<CredentialStore>(std::move(file), settings.queue, settings.errors);
        if (!opened) return zx8::E_OUTOFMEMORY;
        *store = opened->Unknown();
        opened.Detach();
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

}  // namespace zx8host
