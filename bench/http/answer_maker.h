#pragma once
// The load generator's client side of the scheme: turns a challenge's nonce into
// the Authorization value, from the protocol's formulas with OpenSSL's MD5, as
// another client implementation would. One per load thread (it keeps a digest
// context and a buffer, so that an answer allocates nothing once warmed up).

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace zx8bench {

class AnswerMaker {
public:
    AnswerMaker(std::string user, std::string_view password, std::string realm);
    ~AnswerMaker();
    AnswerMaker(const AnswerMaker&) = delete;
    AnswerMaker& operator=(const AnswerMaker&) = delete;

    // Writes "Authorization: ZX8 ...\r\n" for the challenge's nonce into `out`
    // (replacing its content); false when the header has no nonce.
    bool Write(std::string_view wwwAuthenticate, std::string& out);

private:
    void Hex(std::string_view a, std::string_view b, std::string_view c, std::string_view d, char (&out)[33]);

    EVP_MD_CTX* context;
    std::string user;
    std::string realm;
    char storedDigest[33];
};

}  // namespace zx8bench
