#pragma once
// The host's callback that ends a client exchange.

#include "interfaces/host_request.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IClientAuthReply : IUnknown {
    // Never asked for by identifier: it arrives as an argument of known type.
    virtual Result ZX8_CALL ChallengeDone(Result status, IHostRequest* request) = 0;
};

}  // namespace zx8
