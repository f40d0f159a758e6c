#include "tools/rtsp/rtsp_auth.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/log_safe.h"
#include "tools/rtsp/rtsp_gst.h"

namespace zx8tool::rtsp {

namespace {

struct AuthState {
    std::shared_ptr<const ServerGate> gate;
    EventSink events;
};

// The token a connection earned, kept on its client object for as long as the connection lasts.
GQuark ConnectionTokenQuark()
{
    static const GQuark quark = g_quark_from_static_string("zx8-connection-token");
    return quark;
}

// The ids of the sessions the connection set up.
GQuark ConnectionSessionsQuark()
{
    static const GQuark quark = g_quark_from_static_string("zx8-connection-sessions");
    return quark;
}
using SessionIds = std::set<std::string>;

bool MadeHere(GstRTSPClient* client, GstRTSPSession* session)
{
    const auto* made = static_cast<const SessionIds*>(g_object_get_qdata(G_OBJECT(client), ConnectionSessionsQuark()));
    return made != nullptr && made->count(gst_rtsp_session_get_sessionid(session)) > 0;
}

}  // namespace

}  // namespace zx8tool::rtsp

// The GObject type, in the form GLib's type macros expect.
struct Zx8RtspAuth {
    GstRTSPAuth parent;
    zx8tool::rtsp::AuthState* state;
};
struct Zx8RtspAuthClass {
    GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(Zx8RtspAuth, zx8_rtsp_auth, GST_TYPE_RTSP_AUTH)

namespace zx8tool::rtsp {

namespace {

AuthState& StateOf(GstRTSPAuth* auth) { return *reinterpret_cast<Zx8RtspAuth*>(auth)->state; }

// The request as one event; decision: what the gate made of it, if it was asked.
void Log(const AuthState& state, GstRTSPContext* ctx, int status, const GateDecision* decision, std::string_view reason)
{
    if (!state.events) return;
    const std::string client = ClientAddress(ctx->client);
    RequestFacts facts;
    facts.protocol = Protocol::Rtsp;
    facts.client = client;
    facts.method = gst_rtsp_method_as_text(ctx->method);
    if (ctx->uri != nullptr && ctx->uri->abspath != nullptr) facts.path = ctx->uri->abspath;
    facts.status = status;
    if (decision != nullptr) {
        facts.user = decision->UserForLog();
        facts.verdict = decision->VerdictName();
    }
    facts.reason = reason;
    state.events(RequestEvent(facts));
}

// RTSP's own codes have none that tells a client to wait without saying the
// server is unavailable; the gate's 429 is HTTP's, as serve answers it.
constexpr auto kTooManyRequests = static_cast<GstRTSPStatusCode>(429);

void Respond(GstRTSPContext* ctx, GstRTSPStatusCode code, GstRTSPHeaderField field = GST_RTSP_HDR_INVALID,
             const std::string& value = {})
{
    const gchar* reason = code == kTooManyRequests ? "Too Many Requests" : gst_rtsp_status_as_text(code);
    gst_rtsp_message_init_response(ctx->response, code, reason, ctx->request);
    if (field != GST_RTSP_HDR_INVALID) gst_rtsp_message_add_header(ctx->response, field, value.c_str());
    gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
}

// Sets ctx->token from the connection, or from an answer in this request the
// gate accepts; otherwise answers the request with the gate's refusal (its
// status and header are RTSP's as much as HTTP's).
bool Admit(AuthState& state, GstRTSPContext* ctx)
{
    auto* earned = static_cast<GstRTSPToken*>(g_object_get_qdata(G_OBJECT(ctx->client), ConnectionTokenQuark()));
    if (earned != nullptr) {
        ctx->token = earned;
        return true;
    }
    std::vector<std::string> values;
    gchar* value = nullptr;
    while (gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &value,
                                       static_cast<gint>(values.size())) == GST_RTSP_OK)
        values.emplace_back(value);
    const std::vector<std::string_view> answers(values.begin(), values.end());
    const gchar* address = ctx->conn != nullptr ? gst_rtsp_connection_get_ip(ctx->conn) : nullptr;
    std::string client = address != nullptr ? address : "";
    if (const TrustedProxies& proxies = state.gate->Proxies(); !proxies.Empty()) {
        std::vector<std::string> hops;
        while (gst_rtsp_message_get_header_by_name(ctx->request, proxies.HeaderName(), &value,
                                                   static_cast<gint>(hops.size())) == GST_RTSP_OK)
            hops.emplace_back(value);
        client = proxies.ClientOf(client, std::vector<std::string_view>(hops.begin(), hops.end()));
    }
    const GateDecision decision = state.gate->Check(answers, client);
    if (decision.kind == GateDecision::Kind::Accepted) {
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole,
                                                 kPrincipalField, G_TYPE_STRING, decision.user.c_str(), nullptr);
        g_object_set_qdata_full(G_OBJECT(ctx->client), ConnectionTokenQuark(), token,
                                reinterpret_cast<GDestroyNotify>(gst_rtsp_token_unref));
        ctx->token = token;
        Log(state, ctx, 200, &decision, "the connection is authenticated");
        return true;
    }
    Log(state, ctx, decision.Status(), &decision, decision.detail);
    const GateDecision::Header header = decision.RefusalHeader();
    Respond(ctx, static_cast<GstRTSPStatusCode>(decision.Status()),
            header.name.empty() ? GST_RTSP_HDR_INVALID : gst_rtsp_find_header_field(header.name.c_str()), header.value);
    return false;
}

// The library starts watching a session a request names before any check runs,
// and when the connection closes it ends the media of every session it watches:
// a stranger naming another's session and hanging up would end that stream.
GstRTSPFilterResult DropForeign(GstRTSPClient* client, GstRTSPSession* session, gpointer)
{
    return MadeHere(client, session) ? GST_RTSP_FILTER_KEEP : GST_RTSP_FILTER_REMOVE;
}

gboolean Check(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check)
{
    // Every request passes the URL check first; OPTIONS says nothing about the media.
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL)) {
        // A tunnel over HTTP spans two TCP connections, and its POST half can be
        // opened again by anyone who knows its cookie: trust bound to a connection
        // would not hold, so tunnelled requests are refused before anything else.
        if (ctx->conn != nullptr && gst_rtsp_connection_is_tunneled(ctx->conn)) {
            Log(StateOf(auth), ctx, 403, nullptr, "requests tunnelled over HTTP are not served");
            Respond(ctx, GST_RTSP_STS_FORBIDDEN);
            return FALSE;
        }
        if (ctx->session != nullptr && !MadeHere(ctx->client, ctx->session))
            g_list_free_full(gst_rtsp_client_session_filter(ctx->client, DropForeign, nullptr), g_object_unref);
        if (ctx->method == GST_RTSP_OPTIONS) return TRUE;
        if (!Admit(StateOf(auth), ctx)) return FALSE;
        // Another connection's session is not this one's to play, pause or tear down.
        if (ctx->session != nullptr && !MadeHere(ctx->client, ctx->session)) {
            Log(StateOf(auth), ctx, 454, nullptr, "the session was set up on another connection");
            Respond(ctx, GST_RTSP_STS_SESSION_NOT_FOUND);
            return FALSE;
        }
        return TRUE;
    }
    // The factory's role checks and the rest, on the token set above.
    return GST_RTSP_AUTH_CLASS(zx8_rtsp_auth_parent_class)->check(auth, ctx, check);
}

// Reached only when a later check finds no token: the connection's, if it has one.
gboolean Authenticate(GstRTSPAuth*, GstRTSPContext* ctx)
{
    if (auto* earned = static_cast<GstRTSPToken*>(g_object_get_qdata(G_OBJECT(ctx->client), ConnectionTokenQuark())))
        ctx->token = earned;
    return TRUE;
}

// The library looks a request's session up before any check runs, and answers 454
// when it does not know it; on a connection that is not authenticated that would
// tell a stranger which session ids exist, so such an answer becomes the 401 that
// every other request there gets.
void OnSendMessage(GstRTSPClient* client, GstRTSPContext* ctx, GstRTSPMessage* message, gpointer)
{
    GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
    if (ctx == nullptr || ctx->request == nullptr || gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_RESPONSE ||
        gst_rtsp_message_parse_response(message, &code, nullptr, nullptr) != GST_RTSP_OK ||
        code != GST_RTSP_STS_SESSION_NOT_FOUND ||
        g_object_get_qdata(G_OBJECT(client), ConnectionTokenQuark()) != nullptr)
        return;
    GObjectPtr<GstRTSPAuth> auth(gst_rtsp_client_get_auth(client));
    if (!auth || !G_TYPE_CHECK_INSTANCE_TYPE(auth.get(), zx8_rtsp_auth_get_type())) return;
    AuthState& state = StateOf(auth.get());
    const GateDecision verdict = state.gate->Challenge();
    GstRTSPMethod method = GST_RTSP_INVALID;
    gst_rtsp_message_parse_request(ctx->request, &method, nullptr, nullptr);
    GstRTSPContext described = *ctx;
    described.method = method;
    if (verdict.kind != GateDecision::Kind::Challenged) {
        Log(state, &described, 500, &verdict, verdict.detail);
        gst_rtsp_message_init_response(message, GST_RTSP_STS_INTERNAL_SERVER_ERROR,
                                       gst_rtsp_status_as_text(GST_RTSP_STS_INTERNAL_SERVER_ERROR), ctx->request);
        return;
    }
    Log(state, &described, 401, nullptr, "not authenticated (it names a session)");
    gst_rtsp_message_init_response(message, GST_RTSP_STS_UNAUTHORIZED,
                                   gst_rtsp_status_as_text(GST_RTSP_STS_UNAUTHORIZED), ctx->request);
    gst_rtsp_message_add_header(message, GST_RTSP_HDR_WWW_AUTHENTICATE, verdict.challenge.c_str());
}

void GenerateAuthenticateHeader(GstRTSPAuth* auth, GstRTSPContext* ctx)
{
    const GateDecision decision = StateOf(auth).gate->Challenge();
    if (decision.kind == GateDecision::Kind::Challenged)
        gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_WWW_AUTHENTICATE, decision.challenge.c_str());
}

void Finalize(GObject* object)
{
    delete reinterpret_cast<Zx8RtspAuth*>(object)->state;
    G_OBJECT_CLASS(zx8_rtsp_auth_parent_class)->finalize(object);
}

}  // namespace

GstRTSPAuth* NewZx8Auth(std::shared_ptr<const ServerGate> gate, EventSink events)
{
    auto* auth = static_cast<Zx8RtspAuth*>(g_object_new(zx8_rtsp_auth_get_type(), nullptr));
    auth->state = new AuthState{std::move(gate), std::move(events)};
    return GST_RTSP_AUTH(auth);
}

GstRTSPAuth* NewBasicAuth(const std::string& user, const std::string& password)
{
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole,
                                             kPrincipalField, G_TYPE_STRING, user.c_str(), nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_token_unref(token);
    return auth;
}

void AdmitViewers(GstRTSPMediaFactory* factory)
{
    gst_rtsp_media_factory_add_role(factory, kViewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
}

void RecordSession(GstRTSPClient* client, GstRTSPSession* session)
{
    auto* made = static_cast<SessionIds*>(g_object_get_qdata(G_OBJECT(client), ConnectionSessionsQuark()));
    if (made == nullptr) {
        made = new SessionIds;
        g_object_set_qdata_full(G_OBJECT(client), ConnectionSessionsQuark(), made,
                                [](gpointer ids) { delete static_cast<SessionIds*>(ids); });
    }
    made->insert(gst_rtsp_session_get_sessionid(session));
}

void ChallengeUnknownSessions(GstRTSPClient* client)
{
    g_signal_connect(client, "send-message", G_CALLBACK(OnSendMessage), nullptr);
}

std::string ClientAddress(GstRTSPClient* client)
{
    GstRTSPConnection* connection = client != nullptr ? gst_rtsp_client_get_connection(client) : nullptr;
    const gchar* address = connection != nullptr ? gst_rtsp_connection_get_ip(connection) : nullptr;
    return address != nullptr ? address : "-";
}

std::string PrincipalOf(GstRTSPClient* client)
{
    auto* token = static_cast<GstRTSPToken*>(g_object_get_qdata(G_OBJECT(client), ConnectionTokenQuark()));
    const gchar* name = token != nullptr ? gst_rtsp_token_get_string(token, kPrincipalField) : nullptr;
    return name != nullptr ? name : "";
}

}  // namespace zx8tool::rtsp

static void zx8_rtsp_auth_class_init(Zx8RtspAuthClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = zx8tool::rtsp::Finalize;
    GstRTSPAuthClass* auth = GST_RTSP_AUTH_CLASS(klass);
    auth->check = zx8tool::rtsp::Check;
    auth->authenticate = zx8tool::rtsp::Authenticate;
    auth->generate_authenticate_header = zx8tool::rtsp::GenerateAuthenticateHeader;
}

static void zx8_rtsp_auth_init(Zx8RtspAuth* auth) { auth->state = nullptr; }
