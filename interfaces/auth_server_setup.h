#pragma once
// Server set-up: host context, then realm and credential store.
//
// Order: AttachServerContext, then Configure, then Authenticate
// (auth_server_exchange.h). A client host calls AttachServerContext too: it is the
// only way the plug-in reaches the GUID preference (preferences.h).

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IAuthServerSetup : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002900);
    // Gives the authenticator the host context, on a server and a client alike.
    // Called when: before Configure; again to replace the context. Synchronous.
    // Holds: the context (a reference of its own, the previous one released; null just
    // releases it), and the IPreferences it asks the context for once, here. Later it asks
    // the context for IObjectFactory (Configure) and INonceSource (each challenge); each
    // may be absent. Replaces what AttachContext keeps.
    // Answers:
    // - S_OK, always.
    virtual Result ZX8_CALL AttachServerContext(IUnknown* context) = 0;
    // Gives the server its options: the realm and the name of the credential store.
    // Called when: after a context is attached (either attach call), before Authenticate.
    // Holds: the options set until the next Configure (a null set releases the kept one),
    // and the realm and store-name buffers by reference, not copied: leave their texts
    // unchanged. Reads the texts names::kRealm and names::kDatabaseId with GetText
    // (nothing else). The first set that carries a realm fixes the realm; the first that
    // carries a store name opens the store, synchronously: the context's IObjectFactory
    // makes kCredentialStoreManagerClass, its ICredentialStoreManager opens the store, and
    // the store's reader and writer are kept (the factory, manager and store object are
    // released before Configure returns). A store that does not open is not tried again;
    // later realms and store names are ignored (without a realm, challenges carry
    // realm="" and no password can be set).
    // Answers:
    // - S_OK, whether a store opened or not.
    // - E_UNEXPECTED_CALL, keeping nothing, before a context is attached.
    virtual Result ZX8_CALL Configure(IPropertySet* options) = 0;
};

}  // namespace zx8
