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

    // The nonce text the response of the last verified answer was computed over,
    // as a new text buffer carrying one reference for the caller. E_UNEXPECTED_CALL
    // with null when the object's last exchange did not verify an answer;
    // E_POINTER for a null out-parameter. Call it after ServerAuthDone.
    virtual Result ZX8_CALL GetVerifiedNonce(IByteBuffer** out) = 0;
    // The user name of that answer, under the same rules.
    virtual Result ZX8_CALL GetVerifiedUserName(IByteBuffer** out) = 0;
};

}  // namespace zx8
