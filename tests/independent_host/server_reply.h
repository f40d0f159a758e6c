#pragma once
// The host's server reply (IServerAuthReply, passed as an argument): records
// every AuthenticationDone with its status and request.

#include <vector>

#include "independent_host/host_object.h"
#include "interfaces/server_auth_reply.h"

namespace independent_host {

struct Completion {
    zx8::Result status;
    zx8::IHostRequest* request;  // as given; no reference kept
};

class ServerReply : public HostObject<zx8::IServerAuthReply> {
public:
    zx8::IServerAuthReply* Reply() { return this; }
    const std::vector<Completion>& Completions() const { return completions; }

    zx8::Result ZX8_CALL AuthenticationDone(zx8::Result status, zx8::IHostRequest* request) override;

private:
    std::vector<Completion> completions;
};

}  // namespace independent_host
