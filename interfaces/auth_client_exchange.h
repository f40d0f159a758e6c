#pragma once
// Client side: answering a server's challenge.

#include "interfaces/unknown.h"

namespace zx8 {

struct IClientAuthReply;
struct IHostRequest;

struct IAuthClientExchange : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00002803);
    virtual Result ZX8_CALL HandleChallenge(IClientAuthReply* reply, IHostRequest* request) = 0;
    virtual int32_t ZX8_CALL AnswerSent() = 0;
    virtual Result ZX8_CALL ClientNotify(int32_t value) = 0;
};

}  // namespace zx8
