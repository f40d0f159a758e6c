#pragma once
// The host's callback that ends a server exchange.

#include "interfaces/host_request.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IServerAuthReply : IUnknown {
    // Ends a server exchange. Never asked for by identifier: the reply arrives as an
    // argument of known type.
    // Called when: once per exchange that Authenticate took (never for a null reply, nor
    // for an exchange replaced by a later Authenticate), inside Authenticate or inside the
    // store's later CredentialsFetched, on that caller's thread; after the principal or
    // the challenge was given to the request. The plug-in no longer holds the exchange:
    // the host may start the next one here.
    // Holds: nothing; the request is the one given to Authenticate (borrowed; null if it
    // was null).
    // Status:
    // - S_OK: a verdict was reached (IsAuthorized, IVerifiedAnswer).
    // - E_UNEXPECTED_CALL: the request could not be read.
    // - E_OUTOFMEMORY: a challenge was due but could not be made.
    // - E_INVALIDARG: a challenge was due but the realm cannot be sent.
    // Answers: not examined.
    virtual Result ZX8_CALL AuthenticationDone(Result status, IHostRequest* request) = 0;
};

}  // namespace zx8
