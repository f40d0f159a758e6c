/*
 * Opens the TCP connection with ConnectTcp and hands the descriptor on, through a GSocket, to a
 * GstRTSPConnection. Each step that fails returns nullptr, and the two later ones write their own
 * reason into failure.
 */
#include "tools/rtsp/rtsp_connect.h"

#include <unistd.h>

#include "tools/client/tcp_connect.h"
#include "tools/rtsp/rtsp_gst.h"

namespace zx8tool::rtsp {

GstRTSPConnection* ConnectRtsp(const std::string& host, int port, std::chrono::milliseconds timeout, ClientEnd& failure)
{
    const std::string where = host + ":" + std::to_string(port);
    const int fd = ConnectTcp(host, port, timeout, failure);
    if (fd < 0) return nullptr;
    GError* raw = nullptr;
    const GObjectPtr<GSocket> socket(g_socket_new_from_fd(fd, &raw));
    const GErrorPtr error(raw);
    if (!socket) {
        // g_socket_new_from_fd takes over the descriptor only when it succeeds, so this path
        // closes it by hand; further down the GSocket does.
        failure = {Outcome::Unreachable, "cannot reach " + where + ": " + (error ? error->message : "no socket")};
        ::close(fd);
        return nullptr;
    }
    GstRTSPConnection* connection = nullptr;
    // The connection holds its own reference to the socket, and closes it.
    const GstRTSPResult made = gst_rtsp_connection_create_from_socket(socket.get(), host.c_str(),
                                                                      static_cast<guint16>(port), nullptr, &connection);
    if (made != GST_RTSP_OK) {
        failure = {Outcome::Unreachable, "cannot make a connection to " + where};
        return nullptr;
    }
    return connection;
}

}  // namespace zx8tool::rtsp
