/*
 * Gives RTSP connections TLS at both ends. On the server side the certificate lives in the
 * server's GstRTSPAuth: PresentCertificate puts it there and StartTls takes it out for each
 * connection, so the authentication must be set on the server before either can succeed. On the
 * player's side ConnectRtsps does the handshake with Refuse as its callback, which leaves the
 * failed checks in a local variable that Reasons then puts into words.
 */
#include "tools/rtsp/rtsp_tls.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace zx8tool::rtsp {

namespace {

// Lets a unique_ptr hold one GObject reference, dropped on every return or throw.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// What GIO found wrong with the server's certificate, in words.
std::string Reasons(GTlsCertificateFlags errors)
{
    // The errors are a bit mask, so several reasons may apply, joined in this table's order:
    // EXPIRED with BAD_IDENTITY gives "it is not for the host name asked for; it has expired".
    const struct {
        GTlsCertificateFlags flag;
        const char* text;
    } known[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "it is not from a trusted certificate authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it is not for the host name asked for"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "it uses an insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "it cannot be read"},
    };
    std::string text;
    for (const auto& k : known) {
        if ((errors & k.flag) == 0) continue;
        text += (text.empty() ? "" : "; ") + std::string(k.text);
    }
    // Reached with an empty text when the mask holds only flags the table lacks.
    return text.empty() ? "it was refused" : text;
}

gboolean Refuse(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer found)
{
    *static_cast<GTlsCertificateFlags*>(found) = errors;
    // FALSE rejects the certificate, so the handshake fails and the connect call returns an error.
    return FALSE;
}

}  // namespace

void PresentCertificate(GstRTSPServer* server, const TlsCredentialSet& set)
{
    // GIO reads certificate and key from one text; the newline keeps the END line of the first
    // apart from the BEGIN line of the second.
    const std::string pem = set.CertificatePem() + "\n" + set.KeyPem();
    GError* raw = nullptr;
    std::unique_ptr<GTlsCertificate, ObjectUnref> certificate(
        g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!certificate)
        throw TlsSetupError(std::string("the TLS library cannot take the certificate: ") +
                            (error ? error->message : "unknown reason"));
    // The getter returns a reference of our own, given back below.
    GstRTSPAuth* auth = gst_rtsp_server_get_auth(server);
    if (auth == nullptr) throw TlsSetupError("RTSPS needs the server's authentication in place");
    gst_rtsp_auth_set_tls_certificate(auth, certificate.get());
    g_object_unref(auth);
}

bool StartTls(GstRTSPServer* server, GstRTSPClient* client, std::string& why)
{
    GstRTSPAuth* auth = gst_rtsp_server_get_auth(server);
    // Holds its own reference, so the certificate outlives the release of auth on the next line.
    std::unique_ptr<GTlsCertificate, ObjectUnref> certificate(auth != nullptr ? gst_rtsp_auth_get_tls_certificate(auth)
                                                                              : nullptr);
    if (auth != nullptr) g_object_unref(auth);
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    if (!certificate || connection == nullptr) {
        why = "no certificate to present";
        return false;
    }
    GError* raw = nullptr;
    // The library's server connection becomes a TLS one here; it owns it.
    GTlsConnection* tls = gst_rtsp_connection_get_tls(connection, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (tls == nullptr) {
        why = error ? error->message : "unknown reason";
        return false;
    }
    g_tls_connection_set_certificate(tls, certificate.get());
    return true;
}

// The last argument, 0, keeps a value already set. The environment belongs to the whole process,
// so no other thread may be reading it meanwhile.
void UseServerPriorities() { ::setenv("G_TLS_GNUTLS_PRIORITY", kTlsPriorities, 0); }

// The caller owns the returned connection and frees it with gst_rtsp_connection_free; on success
// failure is left untouched.
GstRTSPConnection* ConnectRtsps(const std::string& url, std::chrono::milliseconds timeout, const std::string& caFile,
                                ClientEnd& failure)
{
    GstRTSPUrl* parsed = nullptr;
    if (gst_rtsp_url_parse(url.c_str(), &parsed) != GST_RTSP_OK || parsed == nullptr) {
        failure = {Outcome::Unexpected, "not an RTSP URL: " + url};
        return nullptr;
    }
    // Built before the URL is freed, for the messages below.
    const std::string where = std::string(parsed->host) + ":" + std::to_string(parsed->port);
    GstRTSPConnection* connection = nullptr;
    const GstRTSPResult made = gst_rtsp_connection_create(parsed, &connection);
    gst_rtsp_url_free(parsed);
    if (made != GST_RTSP_OK) {
        failure = {Outcome::Unreachable, "cannot make a connection to " + where};
        return nullptr;
    }
    if (!caFile.empty()) {
        GError* raw = nullptr;
        // GIO takes only an absolute name.
        const std::string absolute = std::filesystem::absolute(caFile).string();
        std::unique_ptr<GTlsDatabase, ObjectUnref> database(g_tls_file_database_new(absolute.c_str(), &raw));
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (!database) {
            // The connection is a plain pointer, so each failure path from here on must free it.
            gst_rtsp_connection_free(connection);
            failure = {Outcome::Untrusted,
                       "--cacert " + caFile + ": " + (error ? error->message : "no certificates in it")};
            return nullptr;
        }
        gst_rtsp_connection_set_tls_database(connection, database.get());
    }
    gst_rtsp_connection_set_tls_validation_flags(connection, G_TLS_CERTIFICATE_VALIDATE_ALL);
    // Called only when a check failed: the reasons are kept and the certificate refused.
    GTlsCertificateFlags found = static_cast<GTlsCertificateFlags>(0);
    // The callback writes to a variable on this stack frame, so it is removed right after
    // connecting; a connection returned with it could write there later.
    gst_rtsp_connection_set_accept_certificate_func(connection, Refuse, &found, nullptr);
    const GstRTSPResult connected = gst_rtsp_connection_connect_usec(
        connection, static_cast<gint64>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
    gst_rtsp_connection_set_accept_certificate_func(connection, nullptr, nullptr, nullptr);
    if (connected == GST_RTSP_OK) return connection;
    gst_rtsp_connection_free(connection);
    // Asked before the result code, which would not tell that the certificate was the cause.
    if (found != 0) {
        failure = {Outcome::Untrusted, "TLS: the certificate of " + where + " was refused: " + Reasons(found)};
    } else if (connected == GST_RTSP_ETIMEOUT) {
        // Whole seconds: 2500 ms reads as 2 s.
        failure = {Outcome::TimedOut, "timed out: no TLS connection to " + where + " within " +
                                          std::to_string(timeout.count() / 1000) + " s"};
    } else {
        char* text = gst_rtsp_strresult(connected);
        failure = {Outcome::Unreachable, "cannot reach " + where + " over TLS: " + text};
        g_free(text);
    }
    return nullptr;
}

}  // namespace zx8tool::rtsp
