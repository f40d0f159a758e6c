#pragma once
// The RTSP server's authentication: a GstRTSPAuth whose checks go through the
// ZX8 gate, `serve`'s own. A connection is authenticated by its first verified request; the
// token it earns (role and principal) stays with that connection and admits
// its later requests. A new connection always starts unauthenticated.

#include <gst/rtsp-server/rtsp-server.h>

#include <functional>
#include <memory>
#include <string>

#include "tools/auth/server_gate.h"
#include "tools/common/event_log.h"

namespace zx8tool::rtsp {

using LogSink = std::function<void(const std::string&)>;

// The media factory role every verified user gets.
inline constexpr char kViewerRole[] = "zx8-viewer";
// The token field that carries the principal's name.
inline constexpr char kPrincipalField[] = "zx8.principal";

// A new authentication object (transfer full); the gate is shared with the caller.
// Each request it admits first or refuses is an event.
GstRTSPAuth* NewZx8Auth(std::shared_ptr<const ServerGate> gate, EventSink events);

// The server's own Basic authentication for one user: the benchmark's reference.
GstRTSPAuth* NewBasicAuth(const std::string& user, const std::string& password);

// Gives a factory's media to holders of the viewer role, and to nobody else.
void AdmitViewers(GstRTSPMediaFactory* factory);

// Makes the library's 454 for a session it does not know, on a connection that
// is not authenticated, the 401 that every other request there gets.
void ChallengeUnknownSessions(GstRTSPClient* client);

// The client's address as the log shows it.
std::string ClientAddress(GstRTSPClient* client);

// The principal of a connection authenticated by ZX8; empty when it is not.
std::string PrincipalOf(GstRTSPClient* client);

// Records that the connection set the session up: a request naming a session is
// served only on the connection that made it.
void RecordSession(GstRTSPClient* client, GstRTSPSession* session);

}  // namespace zx8tool::rtsp
