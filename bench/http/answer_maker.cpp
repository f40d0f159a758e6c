/*
 * Builds a client's Authorization header line from a server's challenge. The constructor hashes
 * user, realm and password once into hex text; Write then cuts out the nonce and hashes it
 * together with that text and two constants. Both digests run through Hex on the one context, so
 * an object must not be used by two threads at once.
 */
#include "answer_maker.h"

#include <cstring>
#include <new>

namespace zx8bench {

namespace {

constexpr std::string_view kFixed = "ZX8/Velmora:challenge-response;media-stream-key";
constexpr std::string_view kGuid = "GUIDLESS_CLIENT";

}  // namespace

AnswerMaker::AnswerMaker(std::string user, std::string_view password, std::string realm)
    : context(EVP_MD_CTX_new()), user(std::move(user)), realm(std::move(realm))
{
    if (context == nullptr) throw std::bad_alloc();
    // The parameters of the same names were moved from above, hence `this->` to read the members.
    const std::string text = this->user + ":" + this->realm + ":" + std::string(password);
    // Empty parts add nothing to the digest, so this is the MD5 of the text alone.
    Hex(text, {}, {}, {}, storedDigest);
}

AnswerMaker::~AnswerMaker() { EVP_MD_CTX_free(context); }

void AnswerMaker::Hex(std::string_view a, std::string_view b, std::string_view c, std::string_view d, char (&out)[33])
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    // Parts are hashed back to back, with no separator between them.
    for (std::string_view part : {a, b, c, d}) EVP_DigestUpdate(context, part.data(), part.size());
    EVP_DigestFinal_ex(context, digest, &size);
    static const char* hex = "0123456789abcdef";
    for (unsigned int i = 0; i < 16; ++i) {
        // High nibble first: byte 0xa7 becomes 'a', then '7'.
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[32] = '\0';
}

bool AnswerMaker::Write(std::string_view wwwAuthenticate, std::string& out)
{
    const size_t key = wwwAuthenticate.find("nonce=\"");
    if (key == std::string_view::npos) return false;
    // 7 is the length of `nonce="`, so start is the first character of the value.
    const size_t start = key + 7;
    const size_t stop = wwwAuthenticate.find('"', start);
    if (stop == std::string_view::npos) return false;
    const std::string_view nonce = wwwAuthenticate.substr(start, stop - start);
    char response[33];
    Hex(std::string_view(storedDigest, 32), nonce, kGuid, kFixed, response);
    // The nonce still points into the challenge here, so `out` must not be the string that holds
    // it.
    out.assign("Authorization: ZX8 username=\"");
    out.append(user).append("\", GUID=\"").append(kGuid).append("\", realm=\"").append(realm);
    out.append("\", nonce=\"").append(nonce).append("\", response=\"").append(response, 32).append("\"\r\n");
    return true;
}

}  // namespace zx8bench
