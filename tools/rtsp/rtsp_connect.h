#pragma once
// The player's TCP connection, opened by the client's own ConnectTcp rather than
// by the RTSP library, so that a failure is told in the system's words.

#include <gst/rtsp/rtsp.h>

#include <chrono>
#include <string>

#include "tools/client/client_outcome.h"

namespace zx8tool::rtsp {

// A connection to host:port for the RTSP library, or nullptr with failure set
// (Unreachable, or TimedOut when nothing answered within the timeout).
GstRTSPConnection* ConnectRtsp(const std::string& host, int port, std::chrono::milliseconds timeout,
                               ClientEnd& failure);

}  // namespace zx8tool::rtsp
