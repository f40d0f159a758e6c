#pragma once
// A request's context; receives the authenticated principal.

#include "interfaces/unknown.h"

namespace zx8 {

struct IRequestContext : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000217);
    // Asked for on every request given to Authenticate and HandleChallenge; a request
    // without it is not served (E_UNEXPECTED_CALL: from Authenticate at once, on the
    // client side from CredentialsReady, after the prompt). Called on the server side
    // only, once per verified answer, just before AuthenticationDone, with the
    // authenticator's IUnknown (borrowed: AddRef to keep it, which keeps the
    // authenticator alive). What it answers is not examined.
    virtual Result ZX8_CALL SetPrincipal(IUnknown* principal) = 0;
};

}  // namespace zx8
