#pragma once
// The host's user interface for credential prompts, found on the client reply.

#include "interfaces/credentials_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialsPrompt : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002801);
    // Asks the user for credentials.
    // Called when: once per HandleChallenge with a ZX8 challenge, on the client reply
    // (asked for there).
    // Holds: the prompt set is the plug-in's, borrowed: it holds the challenge's parameters
    // under their keys as written ("realm", "nonce"), names::kGuid, the names::kPrompt
    // template (names::kRealmPlaceholder and names::kUriPlaceholder left for the host to
    // fill), and the fields asked for: names::kUser (names::kAskedField) and
    // names::kPassword (names::kAskedHiddenField, hidden). AddRef the callback, the
    // authenticator, to answer later.
    // Answers: answer once through callback->CredentialsReady, during this call or later;
    // HandleChallenge answers what this call answers.
    virtual Result ZX8_CALL RequestCredentials(ICredentialsReply* callback, IPropertySet* prompt) = 0;
};

}  // namespace zx8
