#pragma once
// The TLS both servers present (`serve` over HTTPS, `rtsp-serve` over RTSPS):
// the certificate chain and key read from PEM files, checked before the first
// connection (the key must be the certificate's), and read again on SIGHUP.
// A reload that fails keeps the certificate in use; connections in progress
// are never dropped, new handshakes take the new certificate.

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/common/tool_error.h"

namespace zx8tool {

// TLS 1.3 and 1.2 only, AEAD ciphers, forward-secret key exchange in 1.2. X25519
// comes first among the groups: it is the key share clients send unasked, and a
// server that prefers another makes every handshake a round trip longer (a
// HelloRetryRequest).
inline constexpr const char* kTlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "%SERVER_PRECEDENCE";

struct TlsFiles {
    std::string certificate;  // PEM: the server's certificate first, then its chain
    std::string key;          // PEM: the certificate's private key
    bool Given() const { return !certificate.empty() || !key.empty(); }
};

class TlsSetupError : public ToolError {
public:
    explicit TlsSetupError(const std::string& message) : ToolError(kTlsSetup, message) {}
};

// One reading of the files, as GnuTLS presents it in a handshake.
class TlsCredentialSet {
public:
    // Throws TlsSetupError naming the file and what is wrong with it.
    explicit TlsCredentialSet(const TlsFiles& files);
    ~TlsCredentialSet();
    TlsCredentialSet(const TlsCredentialSet&) = delete;
    TlsCredentialSet& operator=(const TlsCredentialSet&) = delete;

    gnutls_pcert_st* Chain() { return chain.data(); }
    unsigned ChainLength() const { return static_cast<unsigned>(chain.size()); }
    gnutls_privkey_t Key() const { return key; }
    // The files as read, for servers that take PEM text (the RTSP server's GIO).
    const std::string& CertificatePem() const { return certificatePem; }
    const std::string& KeyPem() const { return keyPem; }
    // The first certificate's validity, in Unix seconds, and its subject for the log.
    int64_t NotBefore() const { return notBefore; }
    int64_t NotAfter() const { return notAfter; }
    const std::string& Subject() const { return subject; }

private:
    void Load(const TlsFiles& files);
    void Free() noexcept;

    std::vector<gnutls_pcert_st> chain;
    gnutls_privkey_t key = nullptr;
    std::string certificatePem;
    std::string keyPem;
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    std::string subject;
};

// The certificate a server presents now. Safe to use from several threads.
class ServerTls {
public:
    // Reads and checks the files; throws TlsSetupError.
    explicit ServerTls(TlsFiles files);
    ServerTls(const ServerTls&) = delete;
    ServerTls& operator=(const ServerTls&) = delete;

    // Reads the files again; throws TlsSetupError and keeps the set in use then.
    void Reload();
    std::shared_ptr<TlsCredentialSet> Current() const;
    const TlsFiles& Files() const { return files; }
    // A line for the log about the set in use: its subject and expiry, and a
    // warning when it is expired or not valid yet (clients will refuse it).
    std::string Describe() const;

    // For libmicrohttpd (MHD_OPTION_HTTPS_CERT_CALLBACK): the callback takes no
    // argument of ours, so it hands out the set of the ServerTls made the
    // process's own by Install (a process runs one server).
    void Install();
    static int Retrieve(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                        gnutls_pcert_st** chain, unsigned* length, gnutls_privkey_t* key);

private:
    TlsFiles files;
    mutable std::mutex mutex;
    std::shared_ptr<TlsCredentialSet> current;
    // Every set handed out stays until the server ends: GnuTLS keeps the
    // pointers it was given for the sessions made with them.
    std::vector<std::shared_ptr<TlsCredentialSet>> handedOut;
};

}  // namespace zx8tool
