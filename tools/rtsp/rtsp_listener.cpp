#include "tools/rtsp/rtsp_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/rtsp/rtsp_auth.h"

namespace zx8tool::rtsp {

namespace {

// Out of descriptors, accepting is tried again after this long.
constexpr guint kResumeMs = 250;

// A connection's place in the head guard, held by its client object.
constexpr char kGuardLink[] = "zx8-head-guard";
using GuardLink = std::shared_ptr<HeadGuard::Link>;

// Once an answer goes out on an authenticated connection, its heads are no longer measured.
void OnSendMessage(GstRTSPClient* client, GstRTSPContext*, GstRTSPMessage*, gpointer guard)
{
    auto* link = static_cast<GuardLink*>(g_object_get_data(G_OBJECT(client), kGuardLink));
    if (link == nullptr || PrincipalOf(client).empty()) return;
    static_cast<HeadGuard*>(guard)->Release(*link);
    g_object_set_data(G_OBJECT(client), kGuardLink, nullptr);
}

}  // namespace

RtspListener::RtspListener(GstRTSPServer* server, GObjectPtr<GSocket> listening, GMainContext* context,
                           ListenerLimits limits, Log log)
    : server(GST_RTSP_SERVER(g_object_ref(server))),
      socket(std::move(listening)),
      context(g_main_context_ref(context)),
      limits(limits),
      log(std::move(log))
{
    g_socket_set_blocking(socket.get(), FALSE);
    if (limits.heads) {
        guard = std::make_unique<HeadGuard>(*limits.heads, this->log);
        // After the server's own handler, which sizes the player's send buffer.
        g_signal_connect(server, "client-connected", G_CALLBACK(OnClientConnected), this);
    }
    Listen();
}

// The library has its connection but reads nothing before this returns.
void RtspListener::OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    auto* self = static_cast<RtspListener*>(data);
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    if (connection == nullptr) return;
    GuardLink link =
        self->guard->Take(g_socket_get_fd(gst_rtsp_connection_get_read_socket(connection)), ClientAddress(client));
    if (!link) {
        if (self->log) self->log(ClientAddress(client) + " request heads not measured: " + g_strerror(errno));
        return;
    }
    g_object_set_data_full(G_OBJECT(client), kGuardLink, new GuardLink(std::move(link)),
                           [](gpointer p) { delete static_cast<GuardLink*>(p); });
    g_signal_connect(client, "send-message", G_CALLBACK(OnSendMessage), self->guard.get());
}

RtspListener::~RtspListener()
{
    g_signal_handlers_disconnect_by_data(server.get(), this);
    source.reset();
    g_socket_close(socket.get(), nullptr);
}

void RtspListener::Listen()
{
    source.reset(g_socket_create_source(socket.get(), G_IO_IN, nullptr));
    g_source_set_callback(source.get(), reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnReadable)), this,
                          nullptr);
    g_source_attach(source.get(), context.get());
}

gboolean RtspListener::OnReadable(GSocket*, GIOCondition, gpointer self)
{
    static_cast<RtspListener*>(self)->AcceptAll();
    return static_cast<RtspListener*>(self)->paused ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean RtspListener::OnResume(gpointer data)
{
    auto* self = static_cast<RtspListener*>(data);
    self->source.reset();  // this one ends as it returns
    self->Listen();
    return G_SOURCE_REMOVE;
}

void RtspListener::AcceptAll()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(g_socket_get_fd(socket.get()), reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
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
                source.reset(g_timeout_source_new(kResumeMs));
                g_source_set_callback(source.get(), OnResume, this, nullptr);
                g_source_attach(source.get(), context.get());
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
        const std::string address = text;
        bool admitted = false;
        {
            std::lock_guard lock(mutex);
            const int mine = perAddress.count(address) > 0 ? perAddress[address] : 0;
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
        GObjectPtr<GSocket> accepted(g_socket_new_from_fd(fd, &raw));
        const GErrorPtr error(raw);
        if (!accepted) {
            log(std::string("cannot take a connection: ") + (error ? error->message : "unknown reason"));
            ::close(fd);
            Closed(address);
            continue;
        }
        // The library takes the socket; its client-connected runs before this returns.
        if (!gst_rtsp_server_transfer_connection(server.get(), accepted.release(), address.c_str(), port, nullptr))
            Closed(address);
    }
}

void RtspListener::Closed(const std::string& address)
{
    std::lock_guard lock(mutex);
    auto found = perAddress.find(address);
    if (found == perAddress.end()) return;
    --open;
    if (--found->second == 0) {
        perAddress.erase(found);
        refusedTold.erase(address);
    }
    if (open < limits.maxConnections) fullTold = false;
}

}  // namespace zx8tool::rtsp
