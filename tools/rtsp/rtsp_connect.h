#pragma once
// The player's TCP connection, opened here rather than by the RTSP library, so
// that a failure is told in the system's words ("Connection refused", a name
// that does not resolve, a timeout) instead of the library's "Generic error".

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
