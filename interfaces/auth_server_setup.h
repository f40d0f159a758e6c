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
    // Keeps the host context (a reference of its own, the previous one released;
    // null just releases it) and asks it once, here, for IPreferences, which it keeps
    // too. Later it asks the context for IObjectFactory (Configure) and INonceSource
    // (each challenge); each may be absent. Replaces what AttachContext keeps. Always
    // S_OK; synchronous.
    virtual Result ZX8_CALL AttachServerContext(IUnknown* context) = 0;
    // Reads the texts names::kRealm and names::kDatabaseId with GetText (nothing
    // else) and keeps the options set until the next Configure. The first set that
    // carries a realm fixes the realm; the first that carries a store name opens the
    // store, synchronously: the context's IObjectFactory makes
    // kCredentialStoreManagerClass, its ICredentialStoreManager opens the store, and
    // the store's reader and writer are kept (the factory, manager and store object
    // are released before Configure returns). A store that does not open is not tried
    // again; later realms and store names are ignored (without a realm, challenges
    // carry realm="" and no password can be set). Both buffers are kept by
    // reference, not copied: leave their texts unchanged. E_UNEXPECTED_CALL, keeping
    // nothing, before a context is attached (either attach call); otherwise S_OK,
    // whether a store opened or not. A null set releases the kept one.
    virtual Result ZX8_CALL Configure(IPropertySet* options) = 0;
};

}  // namespace zx8
