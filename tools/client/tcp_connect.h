#pragma once
// A TCP connection opened by the client commands themselves, so that a failure
// is told in the system's words ("Connection refused", a name that does not
// resolve, a timeout) rather than a library's "Generic error".

#include <chrono>
#include <string>

#include "tools/client/client_outcome.h"

namespace zx8tool {

// A connected non-blocking descriptor to host:port (a name, an IPv4 address or an
// IPv6 one without brackets), the caller's to close; or -1 with failure set
// (Unreachable, or TimedOut when nothing answered within the timeout).
int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout, ClientEnd& failure);

}  // namespace zx8tool
