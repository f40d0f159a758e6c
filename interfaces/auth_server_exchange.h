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
    // Starts an exchange; reply and request are held until it ends and let go before
    // AuthenticationDone, so the host may start the next exchange from there. Asks
    // the request for IRequestContext, then FetchRequestHeaders, and reads the
    // names::kAnswerHeader text. Answers:
    // - E_UNEXPECTED_CALL for a null reply, calling nothing. For a null request, a
    //   request without IRequestContext or without a header set: AuthenticationDone
    //   (E_UNEXPECTED_CALL) and E_UNEXPECTED_CALL; the verdict is unchanged.
    // - No answer starting with the ZX8 token: a challenge is stored
    //   (StoreResponseHeaders, a new set with one names::kChallengeHeader text), or
    //   nothing while authorized (see above); then AuthenticationDone(S_OK) and S_OK.
    //   E_OUTOFMEMORY to both when the challenge cannot be made (nothing stored), and
    //   E_INVALIDARG to both when the realm cannot be sent: it holds a quote, CR, LF
    //   or NUL, or is longer than 255 characters (nothing stored). A refusal that
    //   must challenge ends the same way.
    // - A ZX8 answer: the store's FetchCredentials is asked for the user (the
    //   authenticator is its reply). When it answers, a match sets the verdict and
    //   hands the authenticator to IRequestContext::SetPrincipal; a mismatch, a
    //   failure status or no digest clears it and the user name, and challenges; then
    //   AuthenticationDone(S_OK, or E_OUTOFMEMORY as above). Authenticate answers what
    //   FetchCredentials answered; without an open store E_NOINTERFACE, and
    //   E_OUTOFMEMORY when the answer cannot be taken in (both refused and challenged
    //   at once).
    // A store failure ends as a refusal does: the host learns of the fault from its
    // own store. An Authenticate while one awaits the store replaces it: the earlier
    // reply is let go unanswered, and the store's next answer ends the later one.
    virtual Result ZX8_CALL Authenticate(IServerAuthReply* reply, IHostRequest* request) = 0;
    // 1 when the last verification succeeded, 0 when it failed or none was made; not a
    // result code. Read it from AuthenticationDone on; see the carry-over above.
    virtual int32_t ZX8_CALL IsAuthorized() = 0;
    // The authenticator's own IUnknown, with a reference for the caller; S_OK, also
    // when nothing was verified (ask IsAuthorized), E_POINTER for a null
    // out-parameter. Reach IAuthPrincipal from it. A kept principal keeps the whole
    // authenticator, and what it holds, alive.
    virtual Result ZX8_CALL GetPrincipal(IUnknown** out) = 0;
};

}  // namespace zx8
