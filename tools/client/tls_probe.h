#pragma once
// Whether a server that gave a cleartext request no answer speaks TLS instead:
// one handshake on a connection of its own. A server waiting for TLS reads a
// cleartext request as a broken handshake and, depending on its library, closes
// at once or waits for bytes that never come; either way the client would
// otherwise report only that the server said nothing.

#include <chrono>
#include <string>

namespace zx8tool {

// True when host:port (as ConnectTcp takes them) answers a TLS ClientHello with
// TLS: a handshake, or a TLS alert. The certificate is not checked: nothing is sent
// over the session, and the answer only names the scheme to use.
bool AnswersTls(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace zx8tool
