#include "tools/rtsp/rtsp_server.h"

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "tools/common/log_safe.h"
#include "tools/common/metrics.h"
#include "tools/rtsp/rtsp_file_factory.h"
#include "tools/rtsp/rtsp_gst.h"
#include "tools/rtsp/rtsp_media_keeper.h"
#include "tools/rtsp/rtsp_media_probe.h"
#include "tools/server/path_guard.h"

namespace zx8tool::rtsp {

struct RtspServer::Impl {
    RtspServeSettings settings;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    std::unique_ptr<RtspListener> listener;
    GSource* expiry = nullptr;
    std::thread thread;
    std::mutex mountsMutex;
    std::set<std::string> mounted;         // file paths already given a factory
    std::unique_ptr<MediaKeeper> pattern;  // the shared test pattern, held prepared

    void Log(const std::string& line) const
    {
        if (settings.log) settings.log(line);
    }
};

namespace {

using Impl = RtspServer::Impl;
constexpr int kSendBufferBytes = 256 * 1024;
// Players send bodies only with GET_PARAMETER and SET_PARAMETER, a few lines at most.
constexpr guint kRequestBodyLimit = 16 * 1024;
// Looking into a file takes milliseconds; one that cannot be read in this time is not streamed.
constexpr std::chrono::seconds kProbeTimeout{5};

// Since when a connection has been waiting for its next request (its connecting,
// or the last answer sent on it), in monotonic microseconds.
constexpr char kWaitingSince[] = "zx8-waiting-since";
using WaitingSince = std::atomic<gint64>;
// Since when a connection's send buffer has been full; 0 while it takes data.
constexpr char kStalledSince[] = "zx8-stalled-since";

// The client's address, kept from its connecting: the library drops the
// connection before it tells that it closed.
constexpr char kAddress[] = "zx8-address";

std::string AddressOf(GstRTSPClient* client)
{
    const auto* kept = static_cast<const gchar*>(g_object_get_data(G_OBJECT(client), kAddress));
    return kept != nullptr ? kept : ClientAddress(client);
}

void MarkWaiting(GstRTSPClient* client)
{
    auto* since = static_cast<WaitingSince*>(g_object_get_data(G_OBJECT(client), kWaitingSince));
    if (since == nullptr) {
        since = new WaitingSince(0);
        g_object_set_data_full(G_OBJECT(client), kWaitingSince, since,
                               [](gpointer p) { delete static_cast<WaitingSince*>(p); });
    }
    since->store(g_get_monotonic_time());
}

// Why the file a DESCRIBE named is not streamed, for the body of the answer.
GQuark RefusalQuark()
{
    static const GQuark quark = g_quark_from_static_string("zx8-refusal");
    return quark;
}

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

GstRTSPFilterResult CloseIfSlow(GstRTSPServer*, GstRTSPClient* client, gpointer data);
GstRTSPFilterResult CloseIfStalled(GstRTSPServer*, GstRTSPClient* client, gpointer data);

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
    if (impl->settings.gate) gst_rtsp_server_client_filter(impl->server, CloseIfSlow, impl);
    gst_rtsp_server_client_filter(impl->server, CloseIfStalled, impl);
    return G_SOURCE_CONTINUE;
}

void OnNewSession(GstRTSPClient* client, GstRTSPSession* session, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    gst_rtsp_session_set_timeout(session, static_cast<guint>(impl->settings.sessionTimeoutSeconds));
    RecordSession(client, session);
    const std::string user = PrincipalOf(client);
    impl->Log(AddressOf(client) + " session " + gst_rtsp_session_get_sessionid(session) + " for " +
              (user.empty() ? std::string("a player") : LogSafe(user)));
}

void OnClosed(GstRTSPClient* client, gpointer data)
{
    const std::string user = PrincipalOf(client);
    auto* impl = static_cast<Impl*>(data);
    impl->Log(AddressOf(client) + " connection closed" + (user.empty() ? std::string() : " (" + LogSafe(user) + ")"));
    // Counted once, whatever tells the close again.
    if (auto* address = static_cast<gchar*>(g_object_steal_data(G_OBJECT(client), kAddress))) {
        ProcessMetrics().ConnectionClosed(Protocol::Rtsp);
        impl->listener->Closed(address);
        g_free(address);
    }
}

bool IsPatternPath(const char* path)
{
    return path != nullptr && (g_str_equal(path, "/test") || g_str_has_prefix(path, "/test/"));
}

// The shared pattern is held before the library looks it up, so that it is never
// being released just then.
GstRTSPStatusCode HoldPattern(Impl* impl, GstRTSPContext* ctx)
{
    if (impl->pattern->Hold(ctx->uri)) return GST_RTSP_STS_OK;
    impl->Log(AddressOf(ctx->client) + " " + gst_rtsp_method_as_text(ctx->method) +
              " /test 503 the test pattern cannot be started");
    return GST_RTSP_STS_SERVICE_UNAVAILABLE;
}

GstRTSPStatusCode OnPreSetup(GstRTSPClient*, GstRTSPContext* ctx, gpointer data)
{
    if (ctx->uri == nullptr || !IsPatternPath(ctx->uri->abspath)) return GST_RTSP_STS_OK;
    return HoldPattern(static_cast<Impl*>(data), ctx);
}

// After authentication, before the mount is looked up: a file under the root gets its mount.
GstRTSPStatusCode OnPreDescribe(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    if (ctx->uri == nullptr || ctx->uri->abspath == nullptr) return GST_RTSP_STS_OK;
    const std::string raw = ctx->uri->abspath;
    if (IsPatternPath(raw.c_str())) return HoldPattern(impl, ctx);
    if (!impl->settings.root) return GST_RTSP_STS_OK;
    // Escapes are decoded first, so that an encoded ".." or "/" meets the same checks.
    GString decoded(g_uri_unescape_string(raw.c_str(), nullptr));
    if (!decoded) {
        impl->Log(AddressOf(client) + " DESCRIBE " + LogSafe(raw, 200) + " 403 a malformed or NUL escape");
        return GST_RTSP_STS_FORBIDDEN;
    }
    const PathLookup found = ResolveUnderRoot(*impl->settings.root, decoded.get());
    if (found.kind != PathLookup::Kind::File) {
        const bool forbidden = found.kind == PathLookup::Kind::Forbidden;
        impl->Log(AddressOf(client) + " DESCRIBE " + LogSafe(raw, 200) + (forbidden ? " 403 " : " 404 ") +
                  LogSafe(PrincipalOf(client)) + ": " + LogSafe(found.reason, 200));
        return forbidden ? GST_RTSP_STS_FORBIDDEN : GST_RTSP_STS_NOT_FOUND;
    }
    {
        std::lock_guard lock(impl->mountsMutex);
        if (impl->mounted.count(raw) > 0) return GST_RTSP_STS_OK;
    }
    // Only video is streamed; a file without any is told as what it holds, not
    // left to a pipeline that would never preroll or fail inside the library.
    const MediaProbe probe = ProbeMediaFile(found.file, kProbeTimeout);
    if (!probe.hasVideo) {
        impl->Log(AddressOf(client) + " DESCRIBE " + LogSafe(raw, 200) + " 415 " + LogSafe(PrincipalOf(client)) +
                  ": the file holds " + probe.holds + "; only video is streamed");
        g_object_set_qdata_full(G_OBJECT(client), RefusalQuark(), g_strdup(("the file holds " + probe.holds).c_str()),
                                g_free);
        return GST_RTSP_STS_UNSUPPORTED_MEDIA_TYPE;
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
    if (ctx->uri != nullptr && IsPatternPath(ctx->uri->abspath))
        gst_rtsp_message_remove_header(ctx->request, GST_RTSP_HDR_RANGE, -1);
    return GST_RTSP_STS_OK;
}

// The library answers a request that declares too long a body itself, and closes
// the connection; the log tells it. A refusal of a file says in its body what the file holds.
void OnSendMessage(GstRTSPClient* client, GstRTSPContext*, GstRTSPMessage* message, gpointer data)
{
    GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
    MarkWaiting(client);
    if (gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_RESPONSE ||
        gst_rtsp_message_parse_response(message, &code, nullptr, nullptr) != GST_RTSP_OK)
        return;
    if (code == GST_RTSP_STS_REQUEST_ENTITY_TOO_LARGE)
        static_cast<Impl*>(data)->Log(AddressOf(client) + " 413 a request declares a body over " +
                                      std::to_string(kRequestBodyLimit) + " bytes; the connection is closed");
    if (code == GST_RTSP_STS_UNSUPPORTED_MEDIA_TYPE) {
        if (auto* why = static_cast<gchar*>(g_object_steal_qdata(G_OBJECT(client), RefusalQuark()))) {
            gst_rtsp_message_add_header(message, GST_RTSP_HDR_CONTENT_TYPE, "text/plain");
            gst_rtsp_message_take_body(message, reinterpret_cast<guint8*>(why), static_cast<guint>(std::strlen(why)));
        }
    }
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
    g_object_set_data_full(G_OBJECT(client), kAddress, g_strdup(ClientAddress(client).c_str()), g_free);
    MarkWaiting(client);
    g_object_set_data_full(G_OBJECT(client), kStalledSince, new WaitingSince(0),
                           [](gpointer p) { delete static_cast<WaitingSince*>(p); });
    ProcessMetrics().ConnectionOpened(Protocol::Rtsp);
    g_signal_connect(client, "new-session", G_CALLBACK(OnNewSession), data);
    g_signal_connect(client, "closed", G_CALLBACK(OnClosed), data);
    g_signal_connect(client, "pre-describe-request", G_CALLBACK(OnPreDescribe), data);
    g_signal_connect(client, "pre-play-request", G_CALLBACK(OnPrePlay), data);
    g_signal_connect(client, "pre-setup-request", G_CALLBACK(OnPreSetup), data);
    g_signal_connect(client, "send-message", G_CALLBACK(OnSendMessage), data);
    ChallengeUnknownSessions(client);
}

// A player answers a challenge at once, or after its user typed the password;
// a connection that has not been authenticated and sends no complete request in
// that time (nothing, or a head a byte at a time) is closed.
GstRTSPFilterResult CloseIfSlow(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    const auto* since = static_cast<const WaitingSince*>(g_object_get_data(G_OBJECT(client), kWaitingSince));
    if (since == nullptr || !PrincipalOf(client).empty() ||
        g_get_monotonic_time() - since->load() < static_cast<gint64>(impl->settings.challengeSeconds) * G_USEC_PER_SEC)
        return GST_RTSP_FILTER_KEEP;
    impl->Log(AddressOf(client) + " closed: not authenticated, and no complete request within " +
              std::to_string(impl->settings.challengeSeconds) + " s of connecting or of the last answer");
    return GST_RTSP_FILTER_REMOVE;
}

// The shared pattern's stream waits on each of its viewers in turn: one that
// stopped reading would delay every other viewer's frames until its session timed
// out. A connection that has taken nothing for this long is closed.
constexpr gint64 kStalledUs = 3 * G_USEC_PER_SEC;

GstRTSPFilterResult CloseIfStalled(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    auto* since = static_cast<WaitingSince*>(g_object_get_data(G_OBJECT(client), kStalledSince));
    if (connection == nullptr || since == nullptr) return GST_RTSP_FILTER_KEEP;
    pollfd socket{g_socket_get_fd(gst_rtsp_connection_get_write_socket(connection)), POLLOUT, 0};
    const bool full = ::poll(&socket, 1, 0) == 0;
    const gint64 now = g_get_monotonic_time();
    if (!full) {
        since->store(0);
        return GST_RTSP_FILTER_KEEP;
    }
    if (since->load() == 0) since->store(now);
    if (now - since->load() < kStalledUs) return GST_RTSP_FILTER_KEEP;
    const std::string user = PrincipalOf(client);
    static_cast<Impl*>(data)->Log(AddressOf(client) + (user.empty() ? std::string() : " (" + LogSafe(user) + ")") +
                                  " closed: it has taken nothing of its stream for " +
                                  std::to_string(kStalledUs / G_USEC_PER_SEC) + " s");
    return GST_RTSP_FILTER_REMOVE;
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
    // What players sent is escaped where it enters a line; whatever else may carry a
    // byte outside printable ASCII (C0, DEL, C1, UTF-8) is escaped here as serve escapes it.
    if (LogSink log = impl->settings.log) {
        impl->settings.log = [log](const std::string& line) {
            std::string shown;
            for (const char& c : line) {
                const auto byte = static_cast<unsigned char>(c);
                shown += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : LogSafe(std::string_view(&c, 1));
            }
            log(shown);
        };
    }
}

RtspServer::~RtspServer()
{
    Stop();
    impl->pattern.reset();
    if (impl->expiry != nullptr) {
        g_source_destroy(impl->expiry);
        g_source_unref(impl->expiry);
    }
    impl->listener.reset();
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
    // A declared body above the limit is refused (413) before any of it is read or room made for it.
    gst_rtsp_server_set_content_length_limit(impl->server, kRequestBodyLimit);

    GstRTSPAuth* auth = settings.gate                 ? NewZx8Auth(settings.gate, settings.events)
                        : !settings.basicUser.empty() ? NewBasicAuth(settings.basicUser, settings.basicPassword)
                                                      : nullptr;
    if (auth != nullptr) {
        gst_rtsp_server_set_auth(impl->server, auth);
        g_object_unref(auth);
    }

    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(impl->server);
    gst_rtsp_thread_pool_set_max_threads(threads, settings.threads);
    g_object_unref(threads);

    GstRTSPMediaFactory* pattern = NewTestPatternFactory();
    threads = gst_rtsp_server_get_thread_pool(impl->server);
    impl->pattern = std::make_unique<MediaKeeper>(pattern, threads);
    g_object_unref(threads);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl->server);
    gst_rtsp_mount_points_add_factory(mounts, "/test", pattern);
    g_object_unref(mounts);
    g_signal_connect(impl->server, "client-connected", G_CALLBACK(OnClientConnected), impl.get());

    // Bound as `serve` binds (ListenSocket).
    GError* raw = nullptr;
    GSocket* listening = g_socket_new_from_fd(socket.Fd(), &raw);
    if (listening == nullptr) {
        GErrorPtr error(raw);
        throw RtspNetworkError("cannot listen on " + socket.Authority() + ": " +
                               (error ? error->message : "unknown reason"));
    }
    socket.Release();  // closed with the GSocket now
    // Accepted here, within the limits, and handed to the library.
    impl->listener =
        std::make_unique<RtspListener>(impl->server, listening, impl->context, settings.limits, impl->settings.log);
    impl->expiry = g_timeout_source_new(250);
    g_source_set_callback(impl->expiry, OnExpiryTick, impl.get(), nullptr);
    g_source_attach(impl->expiry, impl->context);

    impl->thread = std::thread([loop = impl->loop] { g_main_loop_run(loop); });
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
