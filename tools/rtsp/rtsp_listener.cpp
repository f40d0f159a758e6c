/*
 * Accepts connections on the listening socket and passes those within both limits to the RTSP
 * library. A GLib source calls OnReadable, which has AcceptAll take what is waiting; out of
 * descriptors, a timer takes that source's place and OnResume listens again. Each admitted
 * connection is counted before the handover and must be given back once through Closed, whether it
 * ends later or the handover fails. The mutex guards the counts, so Closed need not run on the
 * accepting thread.
 */
#include "tools/rtsp/rtsp_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zx8tool::rtsp {

namespace {

// Out of descriptors, accepting is tried again after this long.
constexpr guint kResumeMs = 250;

}  // namespace

RtspListener::RtspListener(GstRTSPServer* server, GSocket* socket, GMainContext* context, ListenerLimits limits,
                           Log log)
    : server(GST_RTSP_SERVER(g_object_ref(server))),
      socket(socket),
      context(g_main_context_ref(context)),
      limits(limits),
      log(std::move(log))
{
    g_socket_set_blocking(socket, FALSE);
    // Last, because the source can fire on another thread once attached, and its callback uses the
    // other members.
    Listen();
}

RtspListener::~RtspListener()
{
    // The source goes first: its callback holds a bare pointer to this object and uses the socket
    // closed below.
    if (source != nullptr) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
    g_main_context_unref(context);
    g_object_unref(server);
}

void RtspListener::Listen()
{
    // The member keeps its own reference besides the context's, so the source can still be
    // destroyed later.
    source = g_socket_create_source(socket, G_IO_IN, nullptr);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnReadable)), this,
                          nullptr);
    g_source_attach(source, context);
}

gboolean RtspListener::OnReadable(GSocket*, GIOCondition, gpointer self)
{
    static_cast<RtspListener*>(self)->AcceptAll();
    return static_cast<RtspListener*>(self)->paused ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean RtspListener::OnResume(gpointer data)
{
    auto* self = static_cast<RtspListener*>(data);
    // This is the timer now running; its dispatch holds another reference, and G_SOURCE_REMOVE
    // takes it off the context. paused stays set until a connection is really taken, so a
    // continuing shortage is logged once.
    g_source_unref(self->source);
    self->Listen();
    return G_SOURCE_REMOVE;
}

void RtspListener::AcceptAll()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd =
            ::accept4(g_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int number = errno;
            if (number == EAGAIN || number == EWOULDBLOCK) return;
            if (number == EMFILE || number == ENFILE || number == ENOBUFS || number == ENOMEM) {
                // The pending connection keeps the socket readable: stop looking until descriptors are freed.
                if (!paused) {
                    std::lock_guard lock(mutex);
                    log(std::string("accepting paused: ") + g_strerror(number) + " (" + std::to_string(open) +
                        " connections open); trying again every " + std::to_string(kResumeMs) + " ms");
                }
                paused = true;
                g_source_destroy(source);
                g_source_unref(source);
                source = g_timeout_source_new(kResumeMs);
                g_source_set_callback(source, OnResume, this, nullptr);
                g_source_attach(source, context);
                return;
            }
            // A connection that went away before it was taken (ECONNABORTED and the like): the next one.
            if (number != EINTR && number != ECONNABORTED) log(std::string("accept failed: ") + g_strerror(number));
            continue;
        }
        if (paused) {
            paused = false;
            log("accepting again");
        }
        char text[INET6_ADDRSTRLEN] = "-";
        int port = 0;
        if (peer.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (peer.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        // The port is left out of the key, so all connections from one address share a count; a
        // peer of another family counts under "-".
        const std::string address = text;
        bool admitted = false;
        {
            // The log is called with this mutex held, so it must not call Closed.
            std::lock_guard lock(mutex);
            const int mine = perAddress.count(address) > 0 ? perAddress[address] : 0;
            // The total is tested before the share. With the defaults, an address holding 100
            // connections is refused its 101st even when no others are open.
            if (open >= limits.maxConnections) {
                if (!fullTold)
                    log(address + " refused: " + std::to_string(open) + " connections open, the most there may be");
                fullTold = true;
            } else if (mine >= limits.maxPerAddress) {
                if (!refusedTold[address])
                    log(address + " refused: " + std::to_string(mine) +
                        " connections open from it, the most one address may have");
                refusedTold[address] = true;
            } else {
                // Counted before the library has the socket: Closed ignores an address without a
                // count, so an end reported during the handover would be lost.
                ++open;
                ++perAddress[address];
                admitted = true;
            }
        }
        if (!admitted) {
            ::close(fd);
            continue;
        }
        GError* raw = nullptr;
        GSocket* accepted = g_socket_new_from_fd(fd, &raw);
        // On failure the descriptor still belongs to the caller, so it is closed here and its
        // count given back.
        if (accepted == nullptr) {
            log(std::string("cannot take a connection: ") + (raw != nullptr ? raw->message : "unknown reason"));
            g_clear_error(&raw);
            ::close(fd);
            Closed(address);
            continue;
        }
        // The library takes the socket; its client-connected runs before this returns.
        if (!gst_rtsp_server_transfer_connection(server, accepted, address.c_str(), port, nullptr)) Closed(address);
    }
}

void RtspListener::Closed(const std::string& address)
{
    std::lock_guard lock(mutex);
    auto found = perAddress.find(address);
    if (found == perAddress.end()) return;
    --open;
    // An entry goes with its last connection, so the map does not grow with every address ever
    // seen.
    if (--found->second == 0) {
        perAddress.erase(found);
        refusedTold.erase(address);
    }
    if (open < limits.maxConnections) fullTold = false;
}

}  // namespace zx8tool::rtsp
