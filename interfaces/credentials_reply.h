#pragma once
// The host's answer to a credential prompt; the authenticator implements it.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialsReply : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002800);
    // The user's answer to RequestCredentials, once: the Authorization header is written
    // from it and stored on the request, and ChallengeDone ends the exchange.
    // Called when: once per RequestCredentials, during it or later.
    // Holds: nothing. The answer set is borrowed and read with GetText during the call
    // only: names::kUserName, names::kPassword, names::kRealm, names::kGuid and
    // names::kNonce (carry the prompt's realm, nonce and GUID over). The password is not
    // kept.
    // Answers:
    // - S_OK: the header was stored (StoreRequestHeaders), then ChallengeDone(S_OK).
    // - E_INVALIDARG, after StoreRequestHeaders(null) and ChallengeDone(S_OK): no user
    //   name, realm or password, or the three over 1021 characters.
    // - E_UNEXPECTED_CALL, after StoreRequestHeaders(null) and ChallengeDone(S_OK): no GUID
    //   or nonce, values too long for a 1023-character answer, or a user name, realm,
    //   nonce or GUID that would break the header (a quote, CR, LF or NUL, or over 255
    //   characters).
    // - E_OUTOFMEMORY, after StoreRequestHeaders(null) and ChallengeDone(S_OK).
    // - A failure status (a cancelled prompt): passed on to ChallengeDone and answered.
    // - E_FAIL to both for a null answer set.
    // - E_UNEXPECTED_CALL with nothing awaiting an answer (calling nothing), or when the
    //   request offered no IRequestContext (ChallengeDone with null).
    virtual Result ZX8_CALL CredentialsReady(Result status, IPropertySet* answer) = 0;
};

}  // namespace zx8
