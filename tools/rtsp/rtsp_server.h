#pragma once
// The RTSP server: gst-rtsp-server on its own main loop thread, the test
// pattern at /test and, with a root folder, each file under it at its own path.
// Who may play is decided by the authentication given (ZX8, or for reference
// the library's own Basic). Sessions that are not kept alive are ended.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/common/tool_error.h"
#include "tools/rtsp/rtsp_auth.h"
#include "tools/rtsp/rtsp_listener.h"
#include "tools/server/listen_address.h"

namespace zx8tool::rtsp {

class RtspNetworkError : public ToolError {
public:
    explicit RtspNetworkError(const std::string& message) : ToolError(kNetworkError, message) {}
};

// Connections the system may queue before the server takes them.
inline constexpr int kRtspBacklog = 128;

struct RtspServeSettings {
    std::string host = "127.0.0.1";             // for Start(): bound as `serve --listen` binds
    int port = 0;                               // 0: any free port
    std::optional<std::filesystem::path> root;  // canonical; none: the test pattern only
    int sessionTimeoutSeconds = 60;
    int threads = 4;                         // threads that handle the players' connections
    ListenerLimits limits;                   // connections at once, in all and from one address
    int challengeSeconds = 30;               // an unauthenticated connection's time for its next request
    std::shared_ptr<const ServerGate> gate;  // ZX8; without it, the library's Basic for basicUser,
    std::string basicUser, basicPassword;    // and without that, no authentication (benchmark baselines only)
    LogSink log;                             // the server's own lines
    EventSink events;                        // each request the authentication admits first or refuses
};

class RtspServer {
public:
    explicit RtspServer(RtspServeSettings settings);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    // Binds host:port and starts serving; answers the port. Throws ListenError or RtspNetworkError.
    int Start();
    // Starts serving on the socket, which it takes over. Throws RtspNetworkError.
    void Start(ListenSocket& socket);
    // Closes every connection and stops; from any thread but the server's own.
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace zx8tool::rtsp
