#pragma once
// A request's context; receives the authenticated principal.

#include "interfaces/unknown.h"

namespace zx8 {

struct IRequestContext : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000217);
    // Receives the authenticated principal.
    // Called when: server side only, once per verified answer, just before
    // AuthenticationDone, with the authenticator's IUnknown. The context is asked for on
    // every request given to Authenticate and HandleChallenge; a request without it is not
    // served (E_UNEXPECTED_CALL: from Authenticate at once, on the client side from
    // CredentialsReady, after the prompt).
    // Holds: the principal is borrowed: AddRef to keep it, which keeps the authenticator
    // alive.
    // Answers: not examined.
    virtual Result ZX8_CALL SetPrincipal(IUnknown* principal) = 0;
};

}  // namespace zx8
