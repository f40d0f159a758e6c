#include "tools/rtsp/rtsp_server.h"

#include <glib.h>
#include <sys/socket.h>

#include <mutex>
#include <set>

#include "tools/rtsp/rtsp_file_factory.h"
#include "tools/rtsp/rtsp_gst.h"
#include "tools/rtsp/rtsp_tls.h"
#include "tools/server/path_guard.h"

namespace zx8tool::rtsp {

struct RtspServer::Impl {
    RtspServeSettings settings;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    GSource* listener = nullptr;
    GSource* expiry = nullptr;
    std::thread thread;
    std::mutex mountsMutex;
    std::set<std::string> mounted;  // file paths already given a factory

    void Log(const std::string& line) const
    {
        if (settings.log) settings.log(line);
    }
};

namespace {

using Impl = RtspServer::Impl;
constexpr int kSendBufferBytes = 256 * 1024;

// The sessions whose players stopped keeping them alive.
GstRTSPFilterResult PickExpired(GstRTSPSessionPool*, GstRTSPSession* session, gpointer)
{
    return gst_rtsp_session_is_expired_usec(session, g_get_monotonic_time()) ? GST_RTSP_FILTER_REF
                                                                             : GST_RTSP_FILTER_KEEP;
}

GstRTSPFilterResult CloseIfHolding(GstRTSPServer*, GstRTSPClient* client, gpointer expired)
{
    GList* held = gst_rtsp_client_session_filter(client, nullptr, nullptr);
    bool holds = false;
    for (GList* s = held; s != nullptr && !holds; s = s->next)
        holds = g_list_find(static_cast<GList*>(expired), s->data);
    g_list_free_full(held, g_object_unref);
    return holds ? GST_RTSP_FILTER_REMOVE : GST_RTSP_FILTER_KEEP;
}

// An expired session ends, and so does the connection of its player: the
// library would keep a connection open, and streaming, after its session is gone.
gboolean OnExpiryTick(gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(impl->server);
    GList* expired = gst_rtsp_session_pool_filter(pool, PickExpired, nullptr);
    if (expired != nullptr) {
        gst_rtsp_server_client_filter(impl->server, CloseIfHolding, expired);
        for (GList* s = expired; s != nullptr; s = s->next) {
            auto* session = static_cast<GstRTSPSession*>(s->data);
            impl->Log(std::string("session ") + gst_rtsp_session_get_sessionid(session) +
                      " timed out; its connection is closed");
            gst_rtsp_session_pool_remove(pool, session);
        }
        g_list_free_full(expired, g_object_unref);
    }
    g_object_unref(pool);
    return G_SOURCE_CONTINUE;
}

void OnNewSession(GstRTSPClient* client, GstRTSPSession* session, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    gst_rtsp_session_set_timeout(session, static_cast<guint>(impl->settings.sessionTimeoutSeconds));
    RecordSession(client, session);
    const std::string user = PrincipalOf(client);
    impl->Log(std::string("session ") + gst_rtsp_session_get_sessionid(session) + " for " +
              (user.empty() ? std::string("a player") : user));
}

void OnClosed(GstRTSPClient* client, gpointer data)
{
    const std::string user = PrincipalOf(client);
    static_cast<Impl*>(data)->Log("connection closed" + (user.empty() ? std::string() : " (" + user + ")"));
}

// After authentication, before the mount is looked up: a file under the root gets its mount.
GstRTSPStatusCode OnPreDescribe(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    if (!impl->settings.root || ctx->uri == nullptr || ctx->uri->abspath == nullptr) return GST_RTSP_STS_OK;
    const std::string raw = ctx->uri->abspath;
    if (raw == "/test" || raw.rfind("/test/", 0) == 0) return GST_RTSP_STS_OK;
    // Escapes are decoded first, so that an encoded ".." or "/" meets the same checks.
    GString decoded(g_uri_unescape_string(raw.c_str(), nullptr));
    if (!decoded) {
        impl->Log("DESCRIBE " + raw + " 403 a malformed or NUL escape");
        return GST_RTSP_STS_FORBIDDEN;
    }
    const PathLookup found = ResolveUnderRoot(*impl->settings.root, decoded.get());
    if (found.kind != PathLookup::Kind::File) {
        const bool forbidden = found.kind == PathLookup::Kind::Forbidden;
        impl->Log("DESCRIBE " + raw + (forbidden ? " 403 " : " 404 ") + PrincipalOf(client) + ": " + found.reason);
        return forbidden ? GST_RTSP_STS_FORBIDDEN : GST_RTSP_STS_NOT_FOUND;
    }
    std::lock_guard lock(impl->mountsMutex);
    if (impl->mounted.insert(raw).second) {
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl->server);
        gst_rtsp_mount_points_add_factory(mounts, raw.c_str(), NewFileFactory(found.file));
        g_object_unref(mounts);
    }
    return GST_RTSP_STS_OK;
}

// The test pattern is live and shared: there is nothing to seek to, and the server
// library's seek of shared live media can stall its PLAY while other players come and go.
GstRTSPStatusCode OnPrePlay(GstRTSPClient*, GstRTSPContext* ctx, gpointer)
{
    if (ctx->uri != nullptr && ctx->uri->abspath != nullptr &&
        (g_str_equal(ctx->uri->abspath, "/test") || g_str_has_prefix(ctx->uri->abspath, "/test/")))
        gst_rtsp_message_remove_header(ctx->request, GST_RTSP_HDR_RANGE, -1);
    return GST_RTSP_STS_OK;
}

void OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    // A bounded send buffer: a player that stops reading stalls its stream within
    // seconds, and a stalled stream no longer keeps its session alive.
    if (GstRTSPConnection* connection = gst_rtsp_client_get_connection(client)) {
        const int bytes = kSendBufferBytes;
        ::setsockopt(g_socket_get_fd(gst_rtsp_connection_get_write_socket(connection)), SOL_SOCKET, SO_SNDBUF, &bytes,
                     sizeof bytes);
    }
    g_signal_connect(client, "new-session", G_CALLBACK(OnNewSession), data);
    g_signal_connect(client, "closed", G_CALLBACK(OnClosed), data);
    g_signal_connect(client, "pre-describe-request", G_CALLBACK(OnPreDescribe), data);
    g_signal_connect(client, "pre-play-request", G_CALLBACK(OnPrePlay), data);
}

GstRTSPFilterResult CloseClient(GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }

gboolean QuitLoop(gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    gst_rtsp_server_client_filter(impl->server, CloseClient, nullptr);
    g_main_loop_quit(impl->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

RtspServer::RtspServer(RtspServeSettings settings) : impl(std::make_unique<Impl>())
{
    impl->settings = std::move(settings);
    // Log lines carry request paths as players sent them: no control character reaches the log.
    if (LogSink log = impl->settings.log) {
        impl->settings.log = [log](const std::string& line) {
            std::string shown = line;
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
            log(shown);
        };
    }
}

RtspServer::~RtspServer()
{
    Stop();
    if (impl->expiry != nullptr) {
        g_source_destroy(impl->expiry);
        g_source_unref(impl->expiry);
    }
    if (impl->listener != nullptr) {
        g_source_destroy(impl->listener);
        g_source_unref(impl->listener);
    }
    if (impl->server != nullptr) g_object_unref(impl->server);
    if (impl->loop != nullptr) g_main_loop_unref(impl->loop);
    if (impl->context != nullptr) g_main_context_unref(impl->context);
}

int RtspServer::Start()
{
    ListenSocket socket(ListenAddress{impl->settings.host, impl->settings.port}, kRtspBacklog);
    Start(socket);
    return socket.Port();
}

void RtspServer::Start(ListenSocket& socket)
{
    if (impl->settings.tls) UseServerPriorities();
    InitGstreamer();
    for (const char* element : {"videotestsrc", "jpegenc", "rtpjpegpay", "decodebin"}) {
        if (!HaveElement(element))
            throw std::runtime_error(std::string("the GStreamer element ") + element +
                                     " is missing (packages gstreamer1.0-plugins-base and -good)");
    }
    const RtspServeSettings& settings = impl->settings;
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    impl->server = gst_rtsp_server_new();

    GstRTSPAuth* auth = settings.gate                 ? NewZx8Auth(settings.gate, settings.log)
                        : !settings.basicUser.empty() ? NewBasicAuth(settings.basicUser, settings.basicPassword)
                                                      : nullptr;
    if (auth != nullptr) {
        gst_rtsp_server_set_auth(impl->server, auth);
        g_object_unref(auth);
    }
    if (settings.tls) {
        if (!settings.gate) throw TlsSetupError("RTSPS is served with ZX8 only");
        PresentCurrentCertificate();
    }

    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(impl->server);
    gst_rtsp_thread_pool_set_max_threads(threads, settings.threads);
    g_object_unref(threads);

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl->server);
    gst_rtsp_mount_points_add_factory(mounts, "/test", NewTestPatternFactory());
    g_object_unref(mounts);
    g_signal_connect(impl->server, "client-connected", G_CALLBACK(OnClientConnected), impl.get());

    // Bound as `serve` binds (ListenSocket); the library only accepts on it.
    GError* raw = nullptr;
    GSocket* listening = g_socket_new_from_fd(socket.Fd(), &raw);
    if (listening == nullptr) {
        GErrorPtr error(raw);
        throw RtspNetworkError("cannot listen on " + socket.Authority() + ": " +
                               (error ? error->message : "unknown reason"));
    }
    socket.Release();  // closed with the GSocket now
    impl->listener = g_socket_create_source(
        listening, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP | G_IO_NVAL), nullptr);
    g_object_unref(listening);
    g_source_set_callback(impl->listener, G_SOURCE_FUNC(gst_rtsp_server_io_func), g_object_ref(impl->server),
                          g_object_unref);
    g_source_attach(impl->listener, impl->context);
    impl->expiry = g_timeout_source_new(250);
    g_source_set_callback(impl->expiry, OnExpiryTick, impl.get(), nullptr);
    g_source_attach(impl->expiry, impl->context);

    impl->thread = std::thread([loop = impl->loop] { g_main_loop_run(loop); });
}

void RtspServer::PresentCurrentCertificate()
{
    if (impl->settings.tls && impl->server != nullptr) PresentCertificate(impl->server, *impl->settings.tls->Current());
}

void RtspServer::Stop()
{
    if (!impl->thread.joinable()) return;
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, QuitLoop, impl.get(), nullptr);
    g_source_attach(quit, impl->context);
    g_source_unref(quit);
    impl->thread.join();
}

}  // namespace zx8tool::rtsp
