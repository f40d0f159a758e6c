#pragma once
// The host's callback that ends a server exchange.

#include "interfaces/host_request.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IServerAuthReply : IUnknown {
    // Never asked for by identifier: it arrives as an argument of known type.
    virtual Result ZX8_CALL AuthenticationDone(Result status, IHostRequest* request) = 0;
};

}  // namespace zx8
