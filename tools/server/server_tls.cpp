/*
 * Loads a PEM certificate chain and its private key into GnuTLS objects, checks that the two
 * belong together, and hands them to TLS handshakes. All checking happens while a credential set
 * is constructed, so a set that exists holds at least one certificate and the matching key.
 * ServerTls keeps the newest set behind a mutex, and a reload builds the replacement completely
 * before it touches that pointer. The static handshake callback finds its ServerTls through an
 * atomic pointer, so Install has to run before the first handshake that uses the callback.
 */
#include "tools/server/server_tls.h"

#include <gnutls/x509.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

namespace zx8tool {

namespace {

// A certificate file holds a chain of a few; more is not a server's chain.
constexpr unsigned kMostInChain = 16;

// The option name only goes into the error text, so that the operator sees which flag to correct.
std::string ReadFile(const std::string& option, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TlsSetupError(option + " " + path + ": cannot read it");
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) throw TlsSetupError(option + " " + path + ": the file is empty");
    return text.str();
}

// Borrows the text's bytes without copying them: the string must outlive the datum. The cast is
// needed because gnutls_datum_t has no const form.
gnutls_datum_t Datum(const std::string& text)
{
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                          static_cast<unsigned>(text.size())};
}

// Empty on failure. Two failed calls would compare equal, so a caller must rule out the empty id
// before comparing.
std::string KeyId(gnutls_pubkey_t key)
{
    unsigned char id[64];
    // Goes in as the buffer's capacity and comes back as the length written: 64 in, 32 out for
    // SHA-256.
    size_t size = sizeof id;
    if (gnutls_pubkey_get_key_id(key, GNUTLS_KEYID_USE_SHA256, id, &size) < 0) return {};
    return std::string(reinterpret_cast<char*>(id), size);
}

// The process's own ServerTls for the libmicrohttpd callback.
std::atomic<ServerTls*> installed{nullptr};

// Seconds 0 gives "1970-01-01 00:00:00 UTC". gmtime_r fills the caller's own struct, so threads do
// not share a result as they would with gmtime.
std::string UtcText(int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace

TlsCredentialSet::TlsCredentialSet(const TlsFiles& files)
{
    if (files.certificate.empty()) throw TlsSetupError("--tls-key needs --tls-cert");
    if (files.key.empty()) throw TlsSetupError("--tls-cert needs --tls-key");
    certificatePem = ReadFile("--tls-cert", files.certificate);
    keyPem = ReadFile("--tls-key", files.key);

    // The destructor does not run for a constructor that throws: what GnuTLS made is freed here then.
    try {
        Load(files);
    } catch (...) {
        Free();
        throw;
    }
}

void TlsCredentialSet::Load(const TlsFiles& files)
{
    // Goes in as the room in the vector and comes back as the number of certificates parsed.
    unsigned count = kMostInChain;
    chain.resize(count);
    const gnutls_datum_t certificates = Datum(certificatePem);
    int result = gnutls_pcert_list_import_x509_raw(chain.data(), &count, &certificates, GNUTLS_X509_FMT_PEM, 0);
    if (result < 0 || count == 0) {
        // Keeps entries that were never imported away from gnutls_pcert_deinit in Free.
        chain.clear();
        throw TlsSetupError("--tls-cert " + files.certificate + ": not a PEM certificate (" +
                            gnutls_strerror(result < 0 ? result : GNUTLS_E_BASE64_DECODING_ERROR) + ")");
    }
    // Free and ChainLength both go by the vector's size, so it must match what was parsed: three
    // certificates cut it from 16 to 3.
    chain.resize(count);

    // The handle is a member from here on, so Free releases it when a later step throws.
    if (gnutls_privkey_init(&key) < 0) throw TlsSetupError("out of memory for the TLS key");
    const gnutls_datum_t keyText = Datum(keyPem);
    result = gnutls_privkey_import_x509_raw(key, &keyText, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (result < 0)
        throw TlsSetupError("--tls-key " + files.key + ": not a PEM private key without a password (" +
                            gnutls_strerror(result) + ")");

    // A key that is not the certificate's would fail every handshake: refused now instead.
    gnutls_pubkey_t fromKey = nullptr;
    // Stays empty when any step of deriving the public key fails. Empty counts as a mismatch
    // below, so a failure here cannot let a pair through.
    std::string keyId;
    if (gnutls_pubkey_init(&fromKey) >= 0) {
        if (gnutls_pubkey_import_privkey(fromKey, key, 0, 0) >= 0) keyId = KeyId(fromKey);
        gnutls_pubkey_deinit(fromKey);
    }
    if (keyId.empty() || keyId != KeyId(chain.front().pubkey))
        throw TlsSetupError("--tls-key " + files.key + " is not the key of the certificate in --tls-cert " +
                            files.certificate);

    // These details do not decide whether the set is accepted: when parsing fails they keep their
    // defaults, zero times and an empty subject.
    gnutls_x509_crt_t first = nullptr;
    if (gnutls_x509_crt_init(&first) >= 0) {
        if (gnutls_x509_crt_import(first, &chain.front().cert, GNUTLS_X509_FMT_DER) >= 0) {
            notBefore = gnutls_x509_crt_get_activation_time(first);
            notAfter = gnutls_x509_crt_get_expiration_time(first);
            gnutls_datum_t dn{};
            if (gnutls_x509_crt_get_dn3(first, &dn, 0) >= 0) {
                subject.assign(reinterpret_cast<char*>(dn.data), dn.size);
                // GnuTLS allocated the name for the caller, and assign has copied it.
                gnutls_free(dn.data);
            }
        }
        gnutls_x509_crt_deinit(first);
    }
}

TlsCredentialSet::~TlsCredentialSet() { Free(); }

// Serves the destructor and the failed constructor alike. It resets what it releases, so a second
// call does nothing.
void TlsCredentialSet::Free() noexcept
{
    for (gnutls_pcert_st& certificate : chain) gnutls_pcert_deinit(&certificate);
    chain.clear();
    if (key != nullptr) gnutls_privkey_deinit(key);
    key = nullptr;
}

ServerTls::ServerTls(TlsFiles files) : files(std::move(files))
{
    // The parameter hides the member of the same name and has been moved from, so this-> is needed
    // to reach the paths.
    current = std::make_shared<TlsCredentialSet>(this->files);
    handedOut.push_back(current);
}

void ServerTls::Reload()
{
    // Built before the lock is taken: handshakes do not wait for the disk, and a throw leaves the
    // current set untouched.
    auto fresh = std::make_shared<TlsCredentialSet>(files);
    std::lock_guard lock(mutex);
    current = fresh;
    handedOut.push_back(std::move(fresh));
}

std::shared_ptr<TlsCredentialSet> ServerTls::Current() const
{
    std::lock_guard lock(mutex);
    return current;
}

std::string ServerTls::Describe() const
{
    // Taken once, so that subject and dates come from the same reading even if a reload happens
    // meanwhile.
    const std::shared_ptr<TlsCredentialSet> set = Current();
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string line = "certificate \"" + set->Subject() + "\" from " + files.certificate + ", valid until " +
                       UtcText(set->NotAfter());
    if (now > set->NotAfter())
        line = "warning: " + line + ": it has EXPIRED; clients will refuse it";
    else if (now < set->NotBefore())
        line = "warning: " + line + ": it is not valid before " + UtcText(set->NotBefore());
    return line;
}

// Only a raw pointer is stored: this object must outlive every handshake that can call Retrieve. A
// later Install replaces the earlier one.
void ServerTls::Install() { installed.store(this); }

// Lends GnuTLS pointers into the current set without giving up ownership. The client's requested
// authorities and algorithms are ignored, so each client gets the same chain. Without an installed
// ServerTls it returns -1, which fails the handshake.
int ServerTls::Retrieve(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                        gnutls_pcert_st** chain, unsigned* length, gnutls_privkey_t* key)
{
    ServerTls* tls = installed.load();
    if (tls == nullptr) return -1;
    // The set stays alive in handedOut after a reload replaces it.
    const std::shared_ptr<TlsCredentialSet> set = tls->Current();
    *chain = set->Chain();
    *length = set->ChainLength();
    *key = set->Key();
    return 0;
}

}  // namespace zx8tool
