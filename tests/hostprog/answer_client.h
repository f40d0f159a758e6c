#pragma once
// A ZX8 client of its own for load and farm runs: it computes answers with
// OpenSSL's MD5 from the published formulas (nothing of the plug-in), over one
// keep-alive connection per client that is opened again when the server closes it.

#include <string>

namespace hostprog {

std::string Md5Hex(const std::string& text);
// The value of a quoted parameter of a ZX8 header ("nonce", "realm"), empty when absent.
std::string ParameterOf(const std::string& header, const std::string& key);
// The Authorization value that answers the challenge for the user and password.
std::string AnswerTo(const std::string& challenge, const std::string& user, const std::string& password);

struct Reply {
    int status = 0;  // 0: no answer (connection failed)
    std::string wwwAuthenticate;
    std::string retryAfter;
    std::string principal;  // X-ZX8-Principal
};

class AnswerClient {
public:
    // From the loopback source address given (127.0.0.2, ...), so that clients
    // count as different addresses where a server tells them apart.
    explicit AnswerClient(int port, std::string source = "127.0.0.1") : port(port), source(std::move(source)) {}
    ~AnswerClient();
    AnswerClient(const AnswerClient&) = delete;
    AnswerClient& operator=(const AnswerClient&) = delete;

    // One GET of the path, with the Authorization value when not empty.
    Reply Get(const std::string& path, const std::string& authorization = "");

    // The challenge, then the answer: the status of the second request (or of
    // the first when it gave no challenge). The nonce answered is left in *nonce.
    Reply Exchange(const std::string& path, const std::string& user, const std::string& password,
                   std::string* nonce = nullptr);

private:
    bool Connect();
    void Close();

    int port;
    std::string source;
    int fd = -1;
    std::string buffered;
};

}  // namespace hostprog
