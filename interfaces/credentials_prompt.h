#pragma once
// The host's user interface for credential prompts, found on the client reply.

#include "interfaces/credentials_reply.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct ICredentialsPrompt : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002801);
    virtual Result ZX8_CALL RequestCredentials(ICredentialsReply* callback, IPropertySet* prompt) = 0;
};

}  // namespace zx8
