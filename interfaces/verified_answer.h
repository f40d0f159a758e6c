#pragma once
// Server side, an addition to the authenticator (a host that never asks for it
// sees no change): what the last Authenticate verified, so that a host's
// freshness ledger checks exactly the nonce whose response the plug-in checked
// instead of parsing the Authorization header a second time.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IVerifiedAnswer : IUnknown {
    // Outside the shared family on purpose: an identifier of this plug-in's own.
    static constexpr Guid kIid{0xF9D0D358, 0xBCF8, 0x49B9, {0x8E, 0xA1, 0xCF, 0x8C, 0xFA, 0xCA, 0x54, 0xAA}};

    // The nonce text the response of the last verified answer was computed over: the
    // value of the last pair named "nonce" (in any letter case; "nonceX" is another key)
    // before the first pair the plug-in could not read, such as an over-long one.
    // Called when: from AuthenticationDone on, on the thread that drives the object; it is
    // answered at once and calls nothing of the host.
    // Holds: nothing for the caller beyond the reference handed out; the plug-in never
    // changes a buffer the caller still holds.
    // Answers:
    // - S_OK with a text buffer (its text ends at its NUL within Size()) and one reference
    //   for the caller.
    // - E_UNEXPECTED_CALL with null unless the object's last Authenticate verified an
    //   answer: after a refusal, a challenge, a request let through on the verdict of an
    //   earlier exchange, while the store's answer is awaited, and on a new object.
    // - E_OUTOFMEMORY with null when no buffer can be made.
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL GetVerifiedNonce(IByteBuffer** out) = 0;
    // The user name of that answer: the buffer that IAuthPrincipal::GetUserName hands out.
    // Called when: as GetVerifiedNonce.
    // Holds: as GetVerifiedNonce.
    // Answers:
    // - S_OK with the buffer and one reference for the caller.
    // - E_UNEXPECTED_CALL and E_POINTER as GetVerifiedNonce.
    // - E_FAIL with null for a verified answer that named no user (a store that answered
    //   for a null user name).
    virtual Result ZX8_CALL GetVerifiedUserName(IByteBuffer** out) = 0;
};

}  // namespace zx8
