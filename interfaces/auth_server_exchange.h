#pragma once
// Server side: authenticating one request.
//
// One exchange: Authenticate reads the request's Authorization header; without a
// ZX8 answer it challenges, with one it asks the store for the user's stored digest
// and, when the store answers (during FetchCredentials or later), compares the
// responses. Either way the exchange ends with the reply's AuthenticationDone. The
// nonce the plug-in verified is then given by IVerifiedAnswer (verified_answer.h):
// checking that it was issued and is unused is the host's.
//
// The verdict belongs to the object and carries over: after a verified answer, the
// same object lets a later request without an answer through (no challenge, no
// principal, IsAuthorized still 1), and GetUserName still names the user. A host
// therefore uses a new authenticator for each request, or at least never lets a
// request pass on the verdict of another.

#include "interfaces/unknown.h"

namespace zx8 {

struct IServerAuthReply;
struct IHostRequest;

struct IAuthServerExchange : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002805);
    // Starts a server exchange: challenges a request without a ZX8 answer, verifies one
    // with an answer against the store.
    // Called when: a request arrives; on one thread at a time per object. An Authenticate
    // while one awaits the store replaces it: the earlier reply is let go unanswered, and
    // the store's next answer ends the later one.
    // Holds: reply and request until the exchange ends, letting both go before
    // AuthenticationDone, so the host may start the next exchange from there. Asks the
    // request for IRequestContext, then FetchRequestHeaders, and reads the
    // names::kAnswerHeader text.
    // Answers:
    // - E_UNEXPECTED_CALL for a null reply, calling nothing.
    // - E_UNEXPECTED_CALL, after AuthenticationDone(E_UNEXPECTED_CALL), for a null
    //   request, a request without IRequestContext or without a header set; the verdict
    //   is unchanged.
    // - S_OK, after AuthenticationDone(S_OK), for no answer starting with the ZX8 token: a
    //   challenge is stored (StoreResponseHeaders, a new set with one
    //   names::kChallengeHeader text), or nothing while authorized (see above).
    // - E_OUTOFMEMORY to both the reply and the caller when a challenge is due but cannot
    //   be made (nothing stored).
    // - E_INVALIDARG to both when a challenge is due but the realm cannot be sent: it holds
    //   a quote, CR, LF or NUL, or is longer than 255 characters (nothing stored).
    // - For a ZX8 answer, what the store's FetchCredentials answered: the store is asked
    //   for the user, the authenticator its reply. When it answers, a match sets the
    //   verdict and hands the authenticator to IRequestContext::SetPrincipal; a mismatch,
    //   a failure status or no digest clears the verdict and the user name and challenges;
    //   then AuthenticationDone(S_OK, or E_OUTOFMEMORY or E_INVALIDARG as above).
    // - E_NOINTERFACE without an open store, and E_OUTOFMEMORY when the answer cannot be
    //   taken in: both refused and challenged at once.
    // A store failure ends as a refusal does: the host learns of the fault from its own
    // store.
    virtual Result ZX8_CALL Authenticate(IServerAuthReply* reply, IHostRequest* request) = 0;
    // The verdict: 1 when the last verification succeeded, 0 when it failed or none was
    // made; not a result code.
    // Called when: from AuthenticationDone on; see the carry-over above.
    // Holds: nothing.
    virtual int32_t ZX8_CALL IsAuthorized() = 0;
    // The authenticator's own IUnknown; reach IAuthPrincipal from it.
    // Called when: any time; also when nothing was verified (ask IsAuthorized).
    // Holds: nothing; the caller's reference keeps the whole authenticator, and what it
    // holds, alive.
    // Answers:
    // - S_OK with the IUnknown and a reference for the caller.
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL GetPrincipal(IUnknown** out) = 0;
};

}  // namespace zx8
