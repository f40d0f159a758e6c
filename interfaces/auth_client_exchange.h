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
    // Holds reply and request (the request stays held until the next HandleChallenge
    // or the object's last Release), asks the request for IRequestContext, calls
    // FetchResponseHeaders and reads names::kChallengeHeader. A ZX8 challenge becomes
    // the prompt set (credentials_prompt.h), handed to the reply's
    // ICredentialsPrompt; HandleChallenge then answers what RequestCredentials
    // answered, and the exchange waits for CredentialsReady. Otherwise ChallengeDone
    // ends it at once, with the same code as the answer: E_UNEXPECTED_CALL for a null
    // request (request null) or no header set; E_FAIL (request null) for no ZX8
    // challenge or a reply without ICredentialsPrompt; E_OUTOFMEMORY. A null reply:
    // E_UNEXPECTED_CALL, calling nothing. A new HandleChallenge while one awaits
    // credentials replaces it: the earlier reply is let go unanswered, and the next
    // CredentialsReady, from whichever prompt, answers the later one.
    virtual Result ZX8_CALL HandleChallenge(IClientAuthReply* reply, IHostRequest* request) = 0;
    // 1 once any CredentialsReady got a success status and an answer set, even if no
    // header could be built; never cleared. Not a result code, and not proof that a
    // header was stored: see CredentialsReady's result.
    virtual int32_t ZX8_CALL AnswerSent() = 0;
    // Ignores its value and answers S_OK; the plug-in does nothing with it.
    virtual Result ZX8_CALL ClientNotify(int32_t value) = 0;
};

}  // namespace zx8
