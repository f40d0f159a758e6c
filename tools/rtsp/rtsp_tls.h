#pragma once
// RTSPS on both ends, through GIO's TLS (glib-networking, on GnuTLS): the
// server presents the certificate both servers load (ServerTls), the player
// verifies the server's against the system's authorities or a file of its own
// and the URL's host, and says which check failed.

#include <gst/rtsp-server/rtsp-server.h>
#include <gst/rtsp/rtsp.h>

#include <chrono>
#include <string>

#include "tools/client/client_outcome.h"
#include "tools/server/server_tls.h"

namespace zx8tool::rtsp {

// Every handshake after this call presents the set; handshakes made before keep theirs.
// Throws TlsSetupError when GIO cannot take it.
void PresentCertificate(GstRTSPServer* server, const TlsCredentialSet& set);

// A connection the server was handed (not accepted by the library itself, which
// would ask its authentication to start TLS): TLS with the certificate presented
// now, before the client reads anything. False when TLS cannot be started.
bool StartTls(GstRTSPServer* server, GstRTSPClient* client, std::string& why);

// Before the first TLS connection of the process: GIO's TLS takes the priorities
// serve uses, unless the operator set G_TLS_GNUTLS_PRIORITY.
void UseServerPriorities();

// A connection to an rtsps:// URL, its handshake done and the certificate
// verified (against caFile's authorities when given), or nullptr with failure
// set: Untrusted with the reasons, TimedOut, or Unreachable.
GstRTSPConnection* ConnectRtsps(const std::string& url, std::chrono::milliseconds timeout, const std::string& caFile,
                                ClientEnd& failure);

}  // namespace zx8tool::rtsp
