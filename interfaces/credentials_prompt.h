#pragma once
// The host's user interface for credential prompts, found on the client reply.

#include "interfaces/credentials_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialsPrompt : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002801);
    // Asked for on the client reply and called once per HandleChallenge with a ZX8
    // challenge. The prompt set (the plug-in's, borrowed) holds the challenge's
    // parameters under their keys as written ("realm", "nonce"), names::kGuid, the
    // names::kPrompt template (names::kRealmPlaceholder and names::kUriPlaceholder
    // left for the host to fill), and the fields asked for: names::kUser
    // (names::kAskedField) and names::kPassword (names::kAskedHiddenField, hidden).
    // Answer once through callback->CredentialsReady, during this call or later
    // (AddRef the callback, the authenticator, to keep it); HandleChallenge answers
    // what this call answers.
    virtual Result ZX8_CALL RequestCredentials(ICredentialsReply* callback, IPropertySet* prompt) = 0;
};

}  // namespace zx8
