/*
 * Opens a TCP connection, runs one GnuTLS client handshake over it and reports whether the peer
 * replied in TLS. Each setup step that fails ends in false, so false means no TLS was seen, not
 * that the server lacks it. The connection, credentials and session belong to local owners, which
 * release them on each return path.
 */
#include "tools/client/tls_probe.h"

#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <unistd.h>

#include <memory>
#include <type_traits>

#include "tools/client/tcp_connect.h"
#include "tools/common/descriptor.h"

namespace zx8tool {

namespace {

struct SessionFree {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
using Session = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, SessionFree>;

struct CredentialsFree {
    void operator()(gnutls_certificate_credentials_t credentials) const
    {
        gnutls_certificate_free_credentials(credentials);
    }
};
using Credentials = std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, CredentialsFree>;

}  // namespace

bool AnswersTls(const std::string& host, int port, std::chrono::milliseconds timeout)
{
    ClientEnd unreachable;
    const Descriptor connection(ConnectTcp(host, port, timeout, unreachable));
    if (connection.Get() < 0) return false;
    // Blocking, with the handshake's own timeout: GnuTLS waits for each read with poll.
    const int flags = ::fcntl(connection.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(connection.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;

    gnutls_certificate_credentials_t rawCredentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&rawCredentials) != GNUTLS_E_SUCCESS) return false;
    // The owners are declared in the order connection, credentials, session, and so are destroyed
    // in reverse: the session goes before the credentials and the descriptor it uses.
    const Credentials credentials(rawCredentials);
    gnutls_session_t rawSession = nullptr;
    if (gnutls_init(&rawSession, GNUTLS_CLIENT) != GNUTLS_E_SUCCESS) return false;
    const Session session(rawSession);
    if (gnutls_set_default_priority(session.get()) != GNUTLS_E_SUCCESS ||
        gnutls_credentials_set(session.get(), GNUTLS_CRD_CERTIFICATE, credentials.get()) != GNUTLS_E_SUCCESS)
        return false;
    gnutls_transport_set_int(session.get(), connection.Get());
    // The handshake gets the full timeout again after the connect had its own, so 5 s can become
    // about 10 s in all.
    gnutls_handshake_set_timeout(session.get(), static_cast<unsigned>(timeout.count()));
    // Starts as GNUTLS_E_AGAIN so that the loop makes its first call; a warning alert also ends
    // it, and counts as TLS.
    int done = GNUTLS_E_AGAIN;
    while (done == GNUTLS_E_AGAIN || done == GNUTLS_E_INTERRUPTED) done = gnutls_handshake(session.get());
    // An alert is TLS too: a server that refuses this client's offer still speaks it.
    return done == GNUTLS_E_SUCCESS || done == GNUTLS_E_FATAL_ALERT_RECEIVED || done == GNUTLS_E_WARNING_ALERT_RECEIVED;
}

}  // namespace zx8tool
