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
    // value of the last pair named "nonce" (in any letter case; "nonceX" is another
    // key) before the first pair the plug-in could not read, such as an over-long
    // one. A text buffer with one reference for the caller; its text ends at its NUL
    // within Size(). The plug-in never changes a buffer the caller still holds. Answers
    // E_UNEXPECTED_CALL with null unless the object's last Authenticate verified an
    // answer: after a refusal, a challenge, a request let through on the verdict of
    // an earlier exchange, while the store's answer is awaited, and on a new object.
    // E_POINTER for a null out-parameter; E_OUTOFMEMORY with null when no buffer can
    // be made. Ask for it from AuthenticationDone on, on the thread that drives the
    // object; it is answered at once and calls nothing of the host.
    virtual Result ZX8_CALL GetVerifiedNonce(IByteBuffer** out) = 0;
    // The user name of that answer, under the same rules: the buffer that
    // IAuthPrincipal::GetUserName hands out, with one reference for the caller.
    // E_FAIL with null for a verified answer that named no user (a store that
    // answered for a null user name).
    virtual Result ZX8_CALL GetVerifiedUserName(IByteBuffer** out) = 0;
};

}  // namespace zx8
