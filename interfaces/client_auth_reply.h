#pragma once
// The host's callback that ends a client exchange.

#include "interfaces/host_request.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IClientAuthReply : IUnknown {
    // Ends a client exchange. Never asked for by identifier: the reply arrives as an
    // argument of known type, and must also answer ICredentialsPrompt
    // (credentials_prompt.h).
    // Called when: once per exchange (never for a null reply, nor for an exchange replaced
    // by a later HandleChallenge), inside HandleChallenge or inside CredentialsReady, on
    // that caller's thread; the reply is let go before this call.
    // Holds: nothing; the request is borrowed.
    // Status:
    // - S_OK with the request once CredentialsReady had an answer set: the header was
    //   stored unless StoreRequestHeaders received null (CredentialsReady's result says
    //   why).
    // - Otherwise the failure that ended it (auth_client_exchange.h, credentials_reply.h),
    //   with the request or null.
    // Answers: not examined.
    virtual Result ZX8_CALL ChallengeDone(Result status, IHostRequest* request) = 0;
};

}  // namespace zx8
