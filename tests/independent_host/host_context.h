#pragma once
// The host context handed to AttachContext and AttachServerContext: IUnknown,
// IObjectFactory (making the credential store manager), IPreferences and
// INonceSource, each of which can be withheld (Withhold(IPreferences::kIid)).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "independent_host/credential_store_manager.h"
#include "independent_host/host_byte_buffer.h"
#include "independent_host/host_object.h"
#include "interfaces/nonce_source.h"
#include "interfaces/object_factory.h"
#include "interfaces/preferences.h"

namespace independent_host {

class HostContext : public HostObject<zx8::IObjectFactory, zx8::IPreferences, zx8::INonceSource> {
public:
    CredentialStoreManager& Manager() { return manager; }
    CredentialStore& Store() { return manager.Store(); }

    // Preferences, by exact name. The GUID preference is kept scrambled, as a
    // host keeps it.
    void SetPreference(const std::string& name, const std::string& text);
    void SetPreferenceBytes(const std::string& name, std::vector<uint8_t> bytes);
    void SetGuidPreference(const std::string& guid);
    // What ReadPreference answers whatever the name; unset: S_OK for a name it
    // has (with its buffer), E_FAIL and null otherwise. A set answer still hands
    // out the buffer of a name it has.
    std::optional<zx8::Result> preferenceAnswer;
    int PreferenceReads() const { return preferenceReads; }

    zx8::NoncePair nonce{5, 42};
    int NonceRequests() const { return nonceRequests; }

    bool createsManager = true;  // false: CreateInstance writes null and answers E_FAIL
    int ManagersCreated() const { return managersCreated; }

    bool Balanced() const override;

    zx8::Result ZX8_CALL CreateInstance(const zx8::Guid& classId, zx8::IUnknown** out) override;
    zx8::Result ZX8_CALL ReadPreference(const char* name, zx8::IByteBuffer** value) override;
    zx8::Result ZX8_CALL Reserved3() override;
    zx8::Result ZX8_CALL Reserved4() override;
    zx8::Result ZX8_CALL Reserved5() override;
    ZX8_NONCE_PAIR_SLOT(NextNonce)
    zx8::NoncePair NextNonce();

private:
    CredentialStoreManager manager;
    std::map<std::string, std::unique_ptr<HostByteBuffer>> preferences;
    std::vector<std::unique_ptr<HostByteBuffer>> replaced;  // may still be held by a reader
    int preferenceReads = 0;
    int nonceRequests = 0;
    int managersCreated = 0;
};

}  // namespace independent_host
