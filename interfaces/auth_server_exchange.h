#pragma once
// Server side: authenticating one request.

#include "interfaces/unknown.h"

namespace zx8 {

struct IServerAuthReply;
struct IHostRequest;

struct IAuthServerExchange : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002805);
    virtual Result ZX8_CALL Authenticate(IServerAuthReply* reply, IHostRequest* request) = 0;
    virtual int32_t ZX8_CALL IsAuthorized() = 0;
    virtual Result ZX8_CALL GetPrincipal(IUnknown** out) = 0;
};

}  // namespace zx8
