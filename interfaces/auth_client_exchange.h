#pragma once
// Client side: answering a server's challenge.
//
// One exchange: HandleChallenge reads the response's WWW-Authenticate header and
// asks the host's prompt (ICredentialsPrompt, on the reply) for credentials; the
// host's CredentialsReady (credentials_reply.h), during the prompt or later, gets
// the Authorization header stored on the request, and the reply's ChallengeDone
// ends the exchange. The client's GUID is the host preference read through the
// context of AttachServerContext (names::kGuidPreference), else
// names::kGuidlessClient.

#include "interfaces/unknown.h"

namespace zx8 {

struct IClientAuthReply;
struct IHostRequest;

struct IAuthClientExchange : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002803);
    // Starts a client exchange: turns a ZX8 challenge into a credential prompt.
    // Called when: a response carries a challenge. A new HandleChallenge while one awaits
    // credentials replaces it: the earlier reply is let go unanswered, and the next
    // CredentialsReady, from whichever prompt, answers the later one.
    // Holds: reply and request (the request until the next HandleChallenge or the object's
    // last Release). Asks the request for IRequestContext, calls FetchResponseHeaders and
    // reads names::kChallengeHeader; a ZX8 challenge becomes the prompt set
    // (credentials_prompt.h), handed to the reply's ICredentialsPrompt, and the exchange
    // waits for CredentialsReady.
    // Answers:
    // - What RequestCredentials answered, once the prompt was handed over.
    // - E_UNEXPECTED_CALL for a null reply, calling nothing.
    // Otherwise ChallengeDone ends the exchange at once with the code it answers:
    // - E_UNEXPECTED_CALL for a null request (ChallengeDone with a null request) or no
    //   header set.
    // - E_FAIL (ChallengeDone with a null request) for no ZX8 challenge or a reply
    //   without ICredentialsPrompt.
    // - E_OUTOFMEMORY when the prompt set cannot be made.
    virtual Result ZX8_CALL HandleChallenge(IClientAuthReply* reply, IHostRequest* request) = 0;
    // Whether an answer was attempted: 1 once any CredentialsReady got a success status and
    // an answer set, even if no header could be built; never cleared. Not a result code,
    // and not proof that a header was stored: see CredentialsReady's result.
    // Called when: any time.
    // Holds: nothing.
    virtual int32_t ZX8_CALL AnswerSent() = 0;
    // A notification the plug-in does nothing with.
    // Called when: any time.
    // Holds: nothing; its value is ignored.
    // Answers:
    // - S_OK, always.
    virtual Result ZX8_CALL ClientNotify(int32_t value) = 0;
};

}  // namespace zx8
