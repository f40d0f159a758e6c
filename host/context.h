#pragma once
// The host context handed to an authenticator with AttachServerContext (before
// Configure): its object factory makes the credential store manager, its
// preferences hold the client's GUID, its nonce source gives the challenge's nonce.

#include <memory>

#include "host/credential_store.h"
#include "host/detail/exchange.h"
#include "host/nonce_source.h"
#include "host/object.h"
#include "host/preferences.h"
#include "host/store_adapter.h"
#include "interfaces/nonce_source.h"
#include "interfaces/object_factory.h"
#include "interfaces/preferences.h"

namespace zx8::host {

struct ContextParts {
    std::shared_ptr<CredentialStore> store;    // none: opening a store fails
    std::shared_ptr<Preferences> preferences;  // none: every preference is absent
    std::shared_ptr<NonceSource> nonces;       // none: the system's random generator
    std::shared_ptr<detail::Exchange> exchange;
};

class HostContext final : public Object<IObjectFactory, IPreferences, INonceSource> {
public:
    explicit HostContext(ContextParts parts) noexcept : parts(std::move(parts)) {}
    // Sets the context up as new for another exchange (empty parts: for none), and
    // the store manager it keeps for reuse with it; only unshared.
    void Reuse(ContextParts next) noexcept;
    // The same for the next exchange of one server: its store and nonce source, the
    // same every time, are kept rather than counted again (a server's threads share
    // them, and their counts would pass between CPUs on every exchange).
    void Reuse(const std::shared_ptr<CredentialStore>& store, const std::shared_ptr<NonceSource>& nonces,
               std::shared_ptr<detail::Exchange> exchange) noexcept;
    // Between exchanges: no exchange, the store and nonce source kept for the next.
    void Idle() noexcept { Reuse(parts.store, parts.nonces, nullptr); }

    // Makes the credential store manager (kCredentialStoreManagerClass); no other class.
    Result ZX8_CALL CreateInstance(const Guid& classId, IUnknown** out) noexcept override;
    // A new text buffer with the preference's value; E_FAIL when there is none.
    Result ZX8_CALL ReadPreference(const char* name, IByteBuffer** value) noexcept override;

    Result ZX8_CALL Reserved3() noexcept override { return E_NOTIMPL; }
    Result ZX8_CALL Reserved4() noexcept override { return E_NOTIMPL; }
    Result ZX8_CALL Reserved5() noexcept override { return E_NOTIMPL; }
    ZX8_NONCE_PAIR_SLOT(IssueNonce)
    NoncePair IssueNonce() noexcept;

private:
    ~HostContext() override = default;
    void ReadySpare() noexcept;
    ContextParts parts;
    // The manager handed out last, made again only while someone else holds it.
    ComPtr<StoreManager> spare;
};

}  // namespace zx8::host
