#pragma once
// `auth-serve`: the authentication endpoint a web server in front asks for each
// request it serves (nginx's auth_request, the forward authentication of other
// proxies). The web server forwards the request's Authorization, and its method
// and URI in X-Original-Method and X-Original-URI (for the log); the endpoint
// answers through the same gate as `serve`: 200 with the principal and the next
// challenge, 401 with the challenge, 429 or 503 with Retry-After, 500 when it
// cannot authenticate at all. The body is always empty: the web server answers.
// The client a failed login counts against is the one the gate's trusted
// proxies name (--trusted-proxy), else the peer, the web server itself.

#include <functional>
#include <string>

#include "tools/auth/server_gate.h"
#include "tools/common/event_log.h"
#include "tools/http/http_engine.h"

namespace zx8tool {

class AuthEndpoint {
public:
    // The gate must outlive the endpoint.
    AuthEndpoint(const ServerGate& gate, EventSink events);

    HttpResponse operator()(const HttpRequest& request) const;

private:
    const ServerGate& gate;
    EventSink events;
};

}  // namespace zx8tool
