#pragma once
// The host context handed to each authenticator: its object factory (which
// makes the credential store manager), its preferences (the client GUID) and
// its nonce source. Cheap to make: one per exchange, sharing the long-lived
// pieces, so that each exchange has its own reply queue.

#include <memory>
#include <string>

#include "host/com_object.h"
#include "host/store_object.h"
#include "host/nonce_ledger.h"
#include "host/preference_store.h"
#include "host/sqlite_store.h"
#include "host/work_queue.h"
#include "interfaces/credential_store_manager.h"
#include "interfaces/nonce_source.h"
#include "interfaces/object_factory.h"
#include "interfaces/preferences.h"

namespace zx8host {

struct ContextSettings {
    std::shared_ptr<PreferenceStore> preferences;  // none: every preference is absent
    std::shared_ptr<NonceLedger> nonces;           // none: nonces are random but not recorded
    WorkQueue* queue = nullptr;                    // none: the store answers inside its calls
    SqliteStore::Mode storeMode = SqliteStore::Mode::MustExist;
    std::string realmForNewStore;  // the realm a store made by this context is for
    ErrorSink errors;              // store failures, for the operator's log
};

class HostContext final : public ComObject<zx8::IObjectFactory, zx8::IPreferences, zx8::INonceSource> {
public:
    explicit HostContext(ContextSettings settings);

    // Makes the credential store manager; no other class is known.
    zx8::Result ZX8_CALL CreateInstance(const zx8::Guid& classId, zx8::IUnknown** out) noexcept override;

    zx8::Result ZX8_CALL ReadPreference(const char* name, zx8::IByteBuffer** value) noexcept override;

    zx8::Result ZX8_CALL Reserved3() noexcept override { return zx8::E_NOTIMPL; }
    zx8::Result ZX8_CALL Reserved4() noexcept override { return zx8::E_NOTIMPL; }
    zx8::Result ZX8_CALL Reserved5() noexcept override { return zx8::E_NOTIMPL; }
    ZX8_NONCE_PAIR_SLOT(IssueNonce)
    zx8::NoncePair IssueNonce() noexcept;

    const ContextSettings& Settings() const { return settings; }

private:
    ~HostContext() override = default;
    ContextSettings settings;
};

// Opens stores by file name: the "DatabaseID" option is the store file's path.
class StoreManager final : public ComObject<zx8::ICredentialStoreManager> {
public:
    explicit StoreManager(const ContextSettings& settings) : settings(settings) {}
    zx8::Result ZX8_CALL OpenStore(zx8::IByteBuffer* storeId, zx8::IUnknown** store) noexcept override;

private:
    ~StoreManager() override = default;
    ContextSettings settings;
};

}  // namespace zx8host
