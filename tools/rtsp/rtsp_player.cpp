/*
 * Plays one RTSP stream as a client and reports how that went. Play builds a Player, and Run takes
 * it through Connect, Describe, Setup and Stream, where the first step to return false ends the
 * chain with its reason already in result. Requests up to PLAY go through Exchange, which pairs
 * Send with Receive; media that arrives while an answer is awaited still goes through Receive to
 * the decoder. Describe leaves the caps from which Setup builds the decoder, and Setup leaves the
 * session that Send and Teardown need. A Watchdog on the same connection bounds the time and the
 * size of a message.
 */
#include "tools/rtsp/rtsp_player.h"

#include <gst/rtsp/rtsp.h>
#include <gst/sdp/sdp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "tools/client/tls_probe.h"
#include "tools/rtsp/rtsp_connect.h"
#include "tools/rtsp/rtsp_decoder.h"
#include "tools/rtsp/rtsp_gst.h"
#include "tools/rtsp/rtsp_tls.h"
#include "tools/rtsp/rtsp_watchdog.h"

namespace zx8tool::rtsp {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = PlayResult::Outcome;
// Receive compares its timeout with this value too: a caller passing less gets control back after
// each media packet, a caller passing this much waits for something other than media.
constexpr gint64 kRequestTimeoutUs = 10 * G_USEC_PER_SEC;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// A server that has said nothing to the first cleartext request this long is asked
// whether it waits for TLS instead, by a handshake given this long.
constexpr auto kCleartextSilence = std::chrono::milliseconds(500);
constexpr auto kTlsProbeTimeout = std::chrono::seconds(2);
// An answer's body is an SDP or a few lines; a server declaring more is not read.
constexpr guint kAnswerBodyLimit = 64 * 1024;
// An answer's head is a few lines; the library would keep every line of an endless one.
constexpr guint kAnswerHeadLimit = 64 * 1024;
// What one message may take from the socket: a head and a body at their limits,
// or one media packet, and what the library and TLS read ahead.
constexpr std::uint64_t kMessageLimit = kAnswerHeadLimit + kAnswerBodyLimit + 16 * 1024;
// After the time limit, the TEARDOWN may take this long before the connection is cut.
constexpr auto kTeardownGrace = std::chrono::seconds(1);

using MessagePtr = GstRtspPtr<GstRTSPMessage>;

MessagePtr NewMessage()
{
    GstRTSPMessage* message = nullptr;
    gst_rtsp_message_new(&message);
    return MessagePtr(message);
}

// Collects each occurrence of a header that may be repeated, such as WWW-Authenticate in a 401.
// The index counts occurrences of this one field, and the first index without a value ends the
// loop. The pointers belong to the message, so the values are copied and outlive it.
std::vector<std::string> HeaderValues(GstRTSPMessage* message, GstRTSPHeaderField field)
{
    std::vector<std::string> values;
    gchar* value = nullptr;
    for (gint i = 0; gst_rtsp_message_get_header(message, field, &value, i) == GST_RTSP_OK; ++i)
        values.push_back(value);
    return values;
}

// Gives the first occurrence, or an empty string when there is none, so callers treat a missing
// header and an empty one alike.
std::string HeaderValue(GstRTSPMessage* message, GstRTSPHeaderField field)
{
    const std::vector<std::string> values = HeaderValues(message, field);
    return values.empty() ? std::string() : values.front();
}

// An RTCP compound packet that holds a BYE: the server ended the stream.
bool HoldsBye(const uint8_t* data, size_t size)
{
    // The packets of a compound follow one another, and each gives its length in 32-bit words less
    // one: a length field of 6 means 4 * (6 + 1) = 28 bytes to the next header. The loop condition
    // keeps the four header bytes inside the buffer, and each step moves on by at least 4, so a
    // length of zero cannot hold it.
    size_t at = 0;
    while (at + 4 <= size) {
        if (data[at + 1] == 203) return true;
        at += 4 * (static_cast<size_t>((data[at + 2] << 8) | data[at + 3]) + 1);
    }
    return false;
}

// The state of one play, from the connection to the result. Its steps build on each other through
// the members, and nothing resets the session, the sequence number or the answers, so a Player
// serves one Run.
class Player {
public:
    explicit Player(const PlayRequest& request) : request(request) {}

    PlayResult Run();

private:
    // Exchange replaces the message on each attempt, so a body pointer taken from a Reply is good
    // only until the next Exchange with the same Reply.
    struct Reply {
        MessagePtr message;
        int status = 0;
    };
    void Trace(const std::string& line) const
    {
        if (request.trace) request.trace(line);
    }
    // Returns false so that a step can record its reason and leave in one statement. A later call
    // overwrites an earlier reason.
    bool Fail(Outcome outcome, std::string message)
    {
        result.outcome = outcome;
        result.message = std::move(message);
        return false;
    }
    bool Refused()
    {
        const ClientEnd refused = RefusedAnswer();
        return Fail(refused.outcome, refused.message);
    }
    bool Oversized()
    {
        return Fail(Outcome::Unexpected,
                    "the server's answer runs over " + std::to_string(kMessageLimit / 1024) + " KiB; not read");
    }
    bool Connect();
    // False with the result set when the server is silent, or closed, because it waits for TLS.
    bool NotWaitingForTls();
    // The watchdog exists only once Connect has succeeded, hence the null check. Its firing counts
    // as expiry as well, because it ends the connection from outside the receive loop.
    bool Expired() const { return Clock::now() >= started + request.limit || (watchdog && watchdog->Fired()); }
    // Sends the request and waits for its answer, answering one 401; false with the result set.
    bool Exchange(GstRTSPMethod method, const std::string& url,
                  const std::vector<std::pair<GstRTSPHeaderField, std::string>>& headers, Reply& reply);
    bool Send(GstRTSPMethod method, const std::string& url,
              const std::vector<std::pair<GstRTSPHeaderField, std::string>>& headers, int& cseq);
    // Receives one message: media goes to the decoder, answers are returned.
    GstRTSPResult Receive(GstRTSPMessage* message, gint64 timeoutUs);
    bool Describe(std::string& controlUrl);
    bool Setup(const std::string& controlUrl);
    bool Stream();
    void Teardown();

    // Held by reference: the request has to outlive the Player, which Play ensures by keeping both
    // within one call.
    const PlayRequest& request;
    PlayResult result;
    std::string host;
    int port = 0;
    bool cleartext = false;                    // rtsp://, whose first answer may be TLS's silence
    GstRtspPtr<GstRTSPConnection> connection;  // freeing closes it
    std::unique_ptr<Watchdog> watchdog;        // declared after the connection: stopped before it is freed
    Clock::time_point started;
    int nextCseq = 1;
    std::string pendingAnswer;   // sent with the next request only
    std::string repeatedAnswer;  // sent with every request
    std::string session;
    // In seconds; stays at 60 when the Session header of the SETUP answer names no timeout.
    int sessionTimeout = 60;
    // These two defaults match the interleaved=0-1 that Setup asks for, and stay in force when the
    // server's Transport header cannot be read.
    guint8 rtpChannel = 0;
    guint8 rtcpChannel = 1;
    GstMiniPtr<GstCaps> caps;
    std::unique_ptr<FrameDecoder> decoder;
    bool ended = false;  // the server sent RTCP BYE
};

bool Player::Connect()
{
    GstRTSPUrl* parsed = nullptr;
    const bool ok = gst_rtsp_url_parse(request.url.c_str(), &parsed) == GST_RTSP_OK;
    // Takes ownership before the result is tested, so the early return frees the URL as well.
    const GstRtspPtr<GstRTSPUrl> url(parsed);
    if (!ok || !url) return Fail(Outcome::Unexpected, "not an RTSP URL: " + request.url);
    host = url->host;
    port = url->port;
    // Decides both how to connect and whether a silent server is later probed for TLS.
    cleartext = request.url.rfind("rtsps://", 0) != 0;
    ClientEnd failure;
    if (cleartext)
        connection.reset(ConnectRtsp(host, port, kConnectTimeout, failure));
    else
        connection.reset(ConnectRtsps(request.url, kConnectTimeout, request.caFile, failure));
    if (!connection) return Fail(failure.outcome, std::move(failure.message));
    gst_rtsp_connection_set_content_length_limit(connection.get(), kAnswerBodyLimit);
    // The watchdog's deadline lies after the one Stream keeps: with a limit of 15 s, Stream stops
    // at 15 s and the connection is cut at 16 s, both counted from started. The second between
    // them is left for the TEARDOWN.
    watchdog = std::make_unique<Watchdog>(connection.get(), started + request.limit + kTeardownGrace, kMessageLimit);
    return true;
}

// Called after each Send in Exchange, but it does its work only once, after the first request of a
// cleartext connection. It waits briefly for the answer and opens a TLS handshake of its own only
// if none came. Without it, a TLS server waiting for the rest of a handshake would cost the full
// request timeout and end in a message that does not name the cause.
bool Player::NotWaitingForTls()
{
    // Send has already stepped nextCseq from 1 to 2 when the first request is out, so 2 means that
    // exactly one has been sent.
    if (!cleartext || nextCseq != 2) return true;
    cleartext = false;  // asked once
    pollfd ready{g_socket_get_fd(gst_rtsp_connection_get_read_socket(connection.get())), POLLIN, 0};
    int got = -1;
    while ((got = ::poll(&ready, 1, static_cast<int>(kCleartextSilence.count()))) < 0 && errno == EINTR) {
    }
    // Closed before a byte came: a TLS server may end a broken handshake so.
    char first = 0;
    // MSG_PEEK leaves the byte in the socket for the library to read as part of the answer. A
    // readable socket that yields no byte has been closed or has failed.
    const bool closed = got > 0 && ::recv(ready.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    // Returning true means go on and read: the server has begun to answer, the poll itself failed,
    // or the probe found no TLS. The probe comes last in the condition, so it runs only for a
    // silent or closed connection.
    if ((got != 0 && !closed) || !AnswersTls(host, port, kTlsProbeTimeout)) return true;
    return Fail(Outcome::Unexpected, "the server at " + host + ":" + std::to_string(port) +
                                         " answered with TLS, not RTSP in clear: use rtsps://");
}

// Builds and sends one request without waiting for the answer; cseq returns the number by which
// the caller recognizes it. The Session header is added as soon as Setup has stored a session, so
// PLAY, GET_PARAMETER and TEARDOWN carry it without their callers' doing.
bool Player::Send(GstRTSPMethod method, const std::string& url,
                  const std::vector<std::pair<GstRTSPHeaderField, std::string>>& headers, int& cseq)
{
    MessagePtr message = NewMessage();
    gst_rtsp_message_init_request(message.get(), method, url.c_str());
    cseq = nextCseq++;
    gst_rtsp_message_add_header(message.get(), GST_RTSP_HDR_CSEQ, std::to_string(cseq).c_str());
    gst_rtsp_message_add_header(message.get(), GST_RTSP_HDR_USER_AGENT, "zx8-host");
    for (const auto& [field, value] : headers) gst_rtsp_message_add_header(message.get(), field, value.c_str());
    if (!session.empty()) gst_rtsp_message_add_header(message.get(), GST_RTSP_HDR_SESSION, session.c_str());
    // A one-time answer goes before the repeated one and is cleared before sending, so that it can
    // never go out with a second request, even if this send fails.
    std::string answer = !pendingAnswer.empty() ? pendingAnswer : repeatedAnswer;
    pendingAnswer.clear();
    if (!answer.empty()) gst_rtsp_message_add_header(message.get(), GST_RTSP_HDR_AUTHORIZATION, answer.c_str());
    Trace(std::string("> ") + gst_rtsp_method_as_text(method) + " " + url +
          (answer.empty() ? std::string(" (no Authorization)") : " Authorization: " + answer));
    const GstRTSPResult sent = gst_rtsp_connection_send_usec(connection.get(), message.get(), kRequestTimeoutUs);
    if (sent != GST_RTSP_OK) {
        GString text(gst_rtsp_strresult(sent));
        return Fail(Outcome::Unreachable, std::string("cannot send the request: ") + text.get());
    }
    return true;
}

// Reads until there is something for the caller. Media is counted, handed to the decoder and
// searched for a BYE here, whichever step is waiting, so packets that overtake the answer to PLAY
// are not lost. The message is emptied before each read and so can be reused; on return it holds
// the last message read.
GstRTSPResult Player::Receive(GstRTSPMessage* message, gint64 timeoutUs)
{
    for (;;) {
        gst_rtsp_message_unset(message);
        const GstRTSPResult got = gst_rtsp_connection_receive_usec(connection.get(), message, timeoutUs);
        if (got != GST_RTSP_OK) return got;
        // Reported for media as well as answers, so that the size limit applies to one message and
        // not to the whole stream.
        watchdog->MessageRead();
        if (gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_DATA) return got;
        guint8 channel = 0;
        guint8* data = nullptr;
        guint size = 0;
        gst_rtsp_message_parse_data(message, &channel);
        gst_rtsp_message_get_body(message, &data, &size);
        // The library stores a data message's body with a NUL after it and counts
        // that byte in the size; the packet on the wire is one byte shorter.
        if (size > 0) --size;
        ++result.packets;
        // The decoder does not exist before Setup has made it; media coming earlier is counted in
        // packets but not decoded.
        if (channel == rtpChannel && decoder) decoder->Push(data, size);
        if (channel == rtcpChannel && HoldsBye(data, size)) ended = true;
        // Stream and Teardown pass 200,000 us, below the 10,000,000 of a request, and so return
        // after each packet to check their own conditions. Exchange stays in the loop, and there
        // the expiry check keeps a server that sends media without end from holding it past the
        // limit.
        if (timeoutUs < kRequestTimeoutUs || Expired()) return got;
    }
}

// Runs at most two rounds: the request, and once more with credentials if a 401 came back. True
// means that an answer other than a 401 arrived and TurnedAway did not claim it; the status may
// still be an error, which the caller has to check. With a one-time answer every request starts
// without Authorization again and may need both rounds; with a repeated answer, later requests
// carry it from the start.
bool Player::Exchange(GstRTSPMethod method, const std::string& url,
                      const std::vector<std::pair<GstRTSPHeaderField, std::string>>& headers, Reply& reply)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int cseq = 0;
        if (!Send(method, url, headers, cseq) || !NotWaitingForTls()) return false;
        reply.message = NewMessage();
        for (;;) {
            const GstRTSPResult got = Receive(reply.message.get(), kRequestTimeoutUs);
            if (got == GST_RTSP_ENOMEM)
                return Fail(Outcome::Unexpected, "the server's answer declares a body over " +
                                                     std::to_string(kAnswerBodyLimit / 1024) + " KiB; not read");
            // A connection ended by the watchdog shows up here as an ordinary receive error. The
            // size limit is therefore asked about first, then expiry further down, before the
            // general messages that would hide the real cause.
            if (got != GST_RTSP_OK && watchdog->Oversized()) return Oversized();
            if (got == GST_RTSP_EPARSE) return Fail(Outcome::Unexpected, "the server's answer is no RTSP it can read");
            if (got != GST_RTSP_OK && Expired())
                return Fail(Outcome::TimedOut, "the server did not answer " +
                                                   std::string(gst_rtsp_method_as_text(method)) +
                                                   " within the time limit (--seconds)");
            // With the timeout used here, Receive hands back a media message only when the time is
            // up, so this case means that packets kept coming but the answer did not.
            if (got == GST_RTSP_OK && gst_rtsp_message_get_type(reply.message.get()) == GST_RTSP_MESSAGE_DATA &&
                Expired())
                return Fail(Outcome::TimedOut, "the server sent media but no answer to " +
                                                   std::string(gst_rtsp_method_as_text(method)) +
                                                   " within the time limit (--seconds)");
            if (got != GST_RTSP_OK) {
                GString text(gst_rtsp_strresult(got));
                // An end of file mid-exchange is the server closing, as during playing.
                if (got == GST_RTSP_ETIMEOUT)
                    return Fail(Outcome::TimedOut, "timed out: no answer from the server within " +
                                                       std::to_string(kRequestTimeoutUs / G_USEC_PER_SEC) + " s");
                const char* what =
                    got == GST_RTSP_EEOF ? "the server closed the connection: " : "no answer from the server: ";
                return Fail(Outcome::Unreachable, what + std::string(text.get()));
            }
            if (gst_rtsp_message_get_type(reply.message.get()) != GST_RTSP_MESSAGE_RESPONSE) continue;
            // An answer with another number belongs to an earlier request and is passed over; the
            // loop then waits for the right one.
            if (HeaderValue(reply.message.get(), GST_RTSP_HDR_CSEQ) == std::to_string(cseq)) break;
        }
        GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
        gst_rtsp_message_parse_response(reply.message.get(), &code, nullptr, nullptr);
        reply.status = static_cast<int>(code);
        if (reply.status != 401) {
            Trace("< " + std::to_string(reply.status));
            // A fault of the server's store, or the server slowing this address down:
            // no verdict on the credentials, and the server says when to try again.
            const std::string retry = HeaderValue(reply.message.get(), GST_RTSP_HDR_RETRY_AFTER);
            if (std::optional<ClientEnd> away = TurnedAway(reply.status, retry))
                return Fail(away->outcome, std::move(away->message));
            return true;
        }
        const std::vector<std::string> challenges = HeaderValues(reply.message.get(), GST_RTSP_HDR_WWW_AUTHENTICATE);
        for (const std::string& challenge : challenges) Trace("< 401 WWW-Authenticate: " + challenge);
        // A 401 is final once an answer has gone out with the request: on the second round, or
        // already on the first if a repeated answer went along.
        if (attempt == 1 || !repeatedAnswer.empty()) return Refused();
        if (!request.answer) return Fail(Outcome::Refused, "the server asks for credentials");
        ChallengeReply answer = request.answer(challenges);
        if (answer.authorization.empty()) return Fail(answer.end.outcome, std::move(answer.end.message));
        (answer.repeat ? repeatedAnswer : pendingAnswer) = answer.authorization;
    }
    return Refused();
}

// Asks for the stream's description and takes three things from it: the first video medium, the
// caps that describe its RTP packets, and the URL that SETUP has to name. OPTIONS goes first and
// its status is not checked, since Exchange already fails on refusals and lost connections.
bool Player::Describe(std::string& controlUrl)
{
    Reply reply;
    if (!Exchange(GST_RTSP_OPTIONS, request.url, {}, reply)) return false;
    if (!Exchange(GST_RTSP_DESCRIBE, request.url, {{GST_RTSP_HDR_ACCEPT, "application/sdp"}}, reply)) return false;
    if (reply.status == 415) {
        // The server says what the stream holds; its words are escaped before they reach a terminal.
        guint8* said = nullptr;
        guint length = 0;
        gst_rtsp_message_get_body(reply.message.get(), &said, &length);
        std::string text = said != nullptr ? std::string(reinterpret_cast<const char*>(said), length) : "";
        while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return Fail(Outcome::NoMedia, "the server cannot stream " + PathOf(request.url) +
                                          (text.empty() ? std::string(": nothing it can send as video") : ": " + text) +
                                          " (415)");
    }
    if (reply.status == 404 || reply.status == 403)
        return Fail(Outcome::Unexpected,
                    "the server answered " + std::to_string(reply.status) + " for " + PathOf(request.url));
    if (reply.status != 200) return Fail(Outcome::Unexpected, "the server answered " + std::to_string(reply.status));
    guint8* body = nullptr;
    guint size = 0;
    gst_rtsp_message_get_body(reply.message.get(), &body, &size);
    GstSDPMessage* parsed = nullptr;
    gst_sdp_message_new(&parsed);
    GstRtspPtr<GstSDPMessage> sdp(parsed);
    if (body == nullptr || gst_sdp_message_parse_buffer(body, size, sdp.get()) != GST_SDP_OK)
        return Fail(Outcome::NoMedia, "the server's description is not SDP");
    const GstSDPMedia* video = nullptr;
    std::string others;  // the kinds of media the description holds besides video
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp.get()); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp.get(), i);
        const char* kind = gst_sdp_media_get_media(media);
        // Video without a format cannot be set up and falls to the other branch, as the payload
        // number below is read from the first format.
        if (g_strcmp0(kind, "video") == 0 && gst_sdp_media_formats_len(media) > 0) {
            if (video == nullptr) video = media;
        } else if (kind != nullptr && others.find(kind) == std::string::npos) {
            others += (others.empty() ? "" : ", ") + std::string(kind);
        }
    }
    if (video == nullptr)
        return Fail(Outcome::NoMedia, others.empty()
                                          ? "the stream describes no media at all"
                                          : "the stream holds no video, only " + others + "; the player decodes video");
    // The format is the RTP payload number as text: "96" becomes 96, which selects the matching
    // rtpmap and fmtp lines for the caps.
    const int payload = std::atoi(gst_sdp_media_get_format(video, 0));
    GstCaps* made = gst_sdp_media_get_caps_from_media(video, payload);
    if (made == nullptr) return Fail(Outcome::NoMedia, "the stream's video format is not described");
    caps.reset(made);
    // Attributes of the whole session and of the medium are both added, since a description may
    // put what the decoder needs at either level.
    gst_sdp_message_attributes_to_caps(sdp.get(), caps.get());
    gst_sdp_media_attributes_to_caps(video, caps.get());
    // The library gives these caps a generic name; RTP elements accept them only as
    // application/x-rtp.
    gst_structure_set_name(gst_caps_get_structure(caps.get(), 0), "application/x-rtp");

    std::string base = HeaderValue(reply.message.get(), GST_RTSP_HDR_CONTENT_BASE);
    if (base.empty()) base = request.url;
    const char* control = gst_sdp_media_get_attribute_val(video, "control");
    const std::string name = control != nullptr ? control : "*";
    if (name.rfind("rtsp://", 0) == 0 || name.rfind("rtsps://", 0) == 0) {
        controlUrl = name;
    } else if (name == "*") {
        controlUrl = base;
    } else {
        controlUrl = base + (base.back() == '/' ? "" : "/") + name;
    }
    return true;
}

// Needs the caps that Describe stored. It reads the session and the channels from the SETUP
// answer, makes the decoder and then starts the stream with PLAY, in that order.
bool Player::Setup(const std::string& controlUrl)
{
    Reply reply;
    if (!Exchange(GST_RTSP_SETUP, controlUrl, {{GST_RTSP_HDR_TRANSPORT, "RTP/AVP/TCP;unicast;interleaved=0-1"}}, reply))
        return false;
    if (reply.status != 200) return Fail(Outcome::Unexpected, "SETUP answered " + std::to_string(reply.status));
    const std::string sessionHeader = HeaderValue(reply.message.get(), GST_RTSP_HDR_SESSION);
    // Only the part before the semicolon is the identifier: "abc;timeout=30" gives the session
    // "abc" and a timeout of 30.
    session = sessionHeader.substr(0, sessionHeader.find(';'));
    const size_t at = sessionHeader.find("timeout=");
    // The 8 is the length of "timeout=". At least 1 is kept, because zero or less would make a
    // keep-alive due on every turn of Stream's loop.
    if (at != std::string::npos) sessionTimeout = std::max(1, std::atoi(sessionHeader.c_str() + at + 8));
    GstRTSPTransport* made = nullptr;
    gst_rtsp_transport_new(&made);
    const GstRtspPtr<GstRTSPTransport> transport(made);
    const std::string transportHeader = HeaderValue(reply.message.get(), GST_RTSP_HDR_TRANSPORT);
    if (gst_rtsp_transport_parse(transportHeader.c_str(), transport.get()) == GST_RTSP_OK &&
        transport->lower_transport == GST_RTSP_LOWER_TRANS_TCP) {
        // The server may choose other channels than those asked for, and Receive sorts packets by
        // what is stored here.
        rtpChannel = static_cast<guint8>(transport->interleaved.min);
        rtcpChannel = static_cast<guint8>(transport->interleaved.max);
    }
    if (session.empty()) return Fail(Outcome::Unexpected, "SETUP gave no session");
    try {
        // Made before PLAY is sent, since packets may arrive ahead of its answer and Receive
        // passes them on only if there is a decoder.
        decoder = std::make_unique<FrameDecoder>(caps.get());
    } catch (const std::exception& e) {
        return Fail(Outcome::NoMedia, e.what());
    }
    // No Range: a seek of the shared live pattern can stall the server library's PLAY.
    if (!Exchange(GST_RTSP_PLAY, request.url, {}, reply)) return false;
    if (reply.status != 200) return Fail(Outcome::Unexpected, "PLAY answered " + std::to_string(reply.status));
    return true;
}

// Reads media until there are enough frames, a stop, a BYE or the time limit, all of which return
// true; false means the decoder, the connection or a keep-alive failed. Each turn waits for at
// most 200 ms, so these conditions are looked at regularly even when the server is silent.
bool Player::Stream()
{
    const Clock::time_point deadline = started + request.limit;
    // The session is kept alive with GET_PARAMETER at half its timeout.
    const auto keepAlive = std::chrono::milliseconds(sessionTimeout * 500);
    // A timeout of 60 gives 60 * 500 = 30,000 ms. The answers to the keep-alives are read by
    // Receive and dropped by the loop, as nothing depends on them.
    Clock::time_point nextKeepAlive = Clock::now() + keepAlive;
    MessagePtr message = NewMessage();
    while (!ended && Clock::now() < deadline) {
        if (decoder->Current().frames >= request.frames || (request.stop != nullptr && *request.stop)) break;
        if (std::optional<std::string> failure = decoder->Failure())
            return Fail(Outcome::NoMedia, "the stream cannot be decoded: " + *failure);
        if (Clock::now() >= nextKeepAlive) {
            int cseq = 0;
            if (!Send(GST_RTSP_GET_PARAMETER, request.url, {}, cseq)) return false;
            nextKeepAlive = Clock::now() + keepAlive;
        }
        const GstRTSPResult got = Receive(message.get(), 200 * 1000);
        if (got == GST_RTSP_ETIMEOUT) continue;
        if (got != GST_RTSP_OK && watchdog->Oversized()) return Oversized();
        if (got != GST_RTSP_OK) {
            GString text(gst_rtsp_strresult(got));
            return Fail(Outcome::Unreachable, std::string("the server closed the connection: ") + text.get());
        }
    }
    return true;
}

// Sends TEARDOWN if there is a session and reads on until its answer, the end of the connection or
// two seconds have come. Media still under way has to be read past first, as it shares the
// connection with the answer.
void Player::Teardown()
{
    int cseq = 0;
    if (session.empty() || !Send(GST_RTSP_TEARDOWN, request.url, {}, cseq)) return;
    MessagePtr message = NewMessage();
    const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until && Receive(message.get(), 200 * 1000) != GST_RTSP_EEOF) {
        if (gst_rtsp_message_get_type(message.get()) == GST_RTSP_MESSAGE_RESPONSE &&
            HeaderValue(message.get(), GST_RTSP_HDR_CSEQ) == std::to_string(cseq))
            break;
    }
}

// Carries out the steps and fills in the result. The decoder's figures are taken even after a
// failed step, so a stream that broke off still reports its frames, and they are taken before
// Teardown, so frames decoded during it do not count.
PlayResult Player::Run()
{
    started = Clock::now();
    std::string controlUrl;
    const bool streamed = Connect() && Describe(controlUrl) && Setup(controlUrl) && Stream();
    if (decoder) {
        const FrameDecoder::Stats stats = decoder->Current();
        result.frames = stats.frames;
        result.width = stats.width;
        result.height = stats.height;
        if (stats.first) {
            // Counted from the start of Run, so connecting and the rounds for credentials are
            // included.
            result.firstFrameMs = std::chrono::duration<double, std::milli>(*stats.first - started).count();
            const double seconds = std::chrono::duration<double>(stats.last - *stats.first).count();
            // N frames span N - 1 intervals: 60 frames over 2 s give 59 / 2 = 29.5. A single frame
            // or a span of zero gives no rate, and the field stays 0.
            if (stats.frames > 1 && seconds > 0) result.framesPerSecond = (stats.frames - 1) / seconds;
        }
        if (request.snapshot && stats.frames > 0) {
            std::string why;
            result.snapshotWritten = decoder->WriteSnapshot(*request.snapshot, why);
            // If the stream itself failed, its reason stays in the result and is not replaced by
            // that of the snapshot.
            if (!result.snapshotWritten && streamed) {
                result.outcome = Outcome::Unexpected;
                result.message = why;
            }
        }
    }
    if (streamed) {
        Teardown();
        // Unexpected is also the value the result starts with; only together with a message does
        // it mean that the snapshot failed.
        if (result.outcome == Outcome::Unexpected && !result.message.empty()) return result;
        if (result.frames == 0) {
            result.outcome = Outcome::NoMedia;
            result.message = ended ? "the stream ended before a frame was decoded" : "no frame was decoded in time";
        } else {
            result.outcome = Outcome::Done;
        }
    }
    return result;
}

}  // namespace

void CheckRtspUrl(const std::string& url)
{
    if (url.rfind("rtsp://", 0) != 0 && url.rfind("rtsps://", 0) != 0)
        throw std::invalid_argument("not an rtsp:// or rtsps:// URL: " + url);
    GstRTSPUrl* raw = nullptr;
    const bool read = gst_rtsp_url_parse(url.c_str(), &raw) == GST_RTSP_OK;
    const GstRtspPtr<GstRTSPUrl> parsed(raw);
    // A URL with a user name in it is refused too; credentials come through the answer callback
    // instead.
    const bool ok = read && parsed && parsed->host != nullptr && parsed->host[0] != '\0' && parsed->user == nullptr;
    if (!ok) throw std::invalid_argument("not an rtsp://HOST[:PORT]/PATH URL: " + url);
}

std::string PathOf(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// GStreamer has to be initialized before the Player uses it. The connection, watchdog and decoder
// live as long as the Player and are released when this returns.
PlayResult Play(const PlayRequest& request)
{
    InitGstreamer();
    Player player(request);
    return player.Run();
}

}  // namespace zx8tool::rtsp
