#pragma once
// The verified user, reached from the principal handed to the request.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IAuthPrincipal : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002807);
    // The user name of the last verified answer, as a text buffer; the plug-in never
    // changes a buffer the caller still holds.
    // Called when: from AuthenticationDone on, after IsAuthorized. Between Authenticate and
    // AuthenticationDone it names the user of the answer still awaiting the store.
    // Holds: nothing for the caller beyond the reference handed out.
    // Answers:
    // - S_OK with the buffer and a reference for the caller.
    // - E_FAIL with null when there is none: a new object, after a refusal.
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL GetUserName(IByteBuffer** out) = 0;
    // The names::kRealm buffer of Configure: the host's own.
    // Called when: any time after Configure.
    // Holds: nothing for the caller beyond the reference it adds.
    // Answers:
    // - S_OK with the buffer and a reference added for the caller.
    // - E_FAIL with null when no realm was configured.
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL GetRealm(IByteBuffer** out) = 0;
};

}  // namespace zx8
