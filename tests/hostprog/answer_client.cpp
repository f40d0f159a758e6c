/*
 * Speaks HTTP/1.x to a server on the IPv4 loopback address and answers its challenge with an MD5
 * response. Exchange sends a plain request and, on a 401 with a challenge, repeats it with the
 * header AnswerTo builds. Get keeps the connection between requests, and buffered holds bytes
 * received but not yet consumed, so the two must be dropped together, as Close does.
 */
#include "answer_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hostprog {

namespace {

constexpr const char* kFixed = "ZX8/Velmora:challenge-response;media-stream-key";
constexpr const char* kGuid = "GUIDLESS_CLIENT";

// Each search starts after a line break, which skips the status line. The colon check keeps a name
// from matching the start of a longer one. For the last header find gives npos, and substr then
// runs to the end of the head.
std::string HeaderValue(const std::string& head, const char* name)
{
    const size_t length = std::strlen(name);
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (head.size() - at > length && strncasecmp(head.c_str() + at, name, length) == 0 &&
            head[at + length] == ':') {
            size_t start = at + length + 1;
            while (start < head.size() && head[start] == ' ') ++start;
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return {};
}

}  // namespace

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        char pair[3];
        // Two digits per byte, with a leading zero: 10 becomes "0a". An MD5 digest gives 32
        // characters.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// For key realm in realm="a" the match is at 0, the value starts at 0 + 5 + 2 = 7 and the closing
// quote is at 8, giving "a". A missing key or closing quote gives an empty string.
std::string ParameterOf(const std::string& header, const std::string& key)
{
    const size_t at = header.find(key + "=\"");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 2;
    const size_t end = header.find('"', start);
    return end == std::string::npos ? std::string() : header.substr(start, end - start);
}

std::string AnswerTo(const std::string& challenge, const std::string& user, const std::string& password)
{
    const std::string realm = ParameterOf(challenge, "realm");
    const std::string nonce = ParameterOf(challenge, "nonce");
    // The inner digest enters the outer one as its hex text, not as raw bytes, and nonce, kGuid
    // and kFixed follow without separators.
    const std::string response = Md5Hex(Md5Hex(user + ":" + realm + ":" + password) + nonce + kGuid + kFixed);
    return "ZX8 username=\"" + user + "\", GUID=\"" + kGuid + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
           "\", response=\"" + response + "\"";
}

AnswerClient::~AnswerClient() { Close(); }

void AnswerClient::Close()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    buffered.clear();
}

// Expects no open socket, since fd is overwritten; Get calls it only then.
bool AnswerClient::Connect()
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Limits each recv to 10 seconds, not the whole reply; Get treats a timeout like a closed
    // connection.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Binding before connecting sets the address the server sees as the peer. The port stays 0, so
    // the system picks one.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        Close();
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    return true;
}

Reply AnswerClient::Get(const std::string& path, const std::string& authorization)
{
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") + "\r\n";
    // A kept connection the server has closed meanwhile is opened again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = fd >= 0;
        if (!reused && !Connect()) return {};
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            Close();
            if (reused) continue;
            return {};
        }
        size_t headEnd;
        while ((headEnd = buffered.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffered.append(chunk, static_cast<size_t>(n));
        }
        if (headEnd == std::string::npos) {
            // Read before Close empties the buffer. Only a reused connection that gave no byte at
            // all is tried again; a partial head means the server had begun to answer.
            const bool nothing = buffered.empty();
            Close();
            if (reused && nothing) continue;
            return {};
        }
        const std::string head = buffered.substr(0, headEnd);
        // Without a Content-Length the value is empty and strtoul gives 0, so the reply counts as
        // having no body.
        const size_t bodyLength = std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
        while (buffered.size() < headEnd + 4 + bodyLength) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                Close();
                return {};
            }
            buffered.append(chunk, static_cast<size_t>(n));
        }
        // The body is discarded, but it must be consumed, or the next Get would read it as the
        // start of its reply.
        buffered.erase(0, headEnd + 4 + bodyLength);
        Reply reply;
        // In "HTTP/1.1 401 Unauthorized" the status starts at index 9, and atoi stops at the
        // space.
        if (head.rfind("HTTP/1.", 0) == 0 && head.size() > 12) reply.status = std::atoi(head.c_str() + 9);
        reply.wwwAuthenticate = HeaderValue(head, "WWW-Authenticate");
        reply.retryAfter = HeaderValue(head, "Retry-After");
        reply.principal = HeaderValue(head, "X-ZX8-Principal");
        if (strcasecmp(HeaderValue(head, "Connection").c_str(), "close") == 0) Close();
        return reply;
    }
    return {};
}

// Any first reply other than a 401 with a challenge is returned as it is, with *nonce untouched.
// The second reply is final, even if it is another 401.
Reply AnswerClient::Exchange(const std::string& path, const std::string& user, const std::string& password,
                             std::string* nonce)
{
    const Reply challenge = Get(path);
    if (challenge.status != 401 || challenge.wwwAuthenticate.empty()) return challenge;
    if (nonce != nullptr) *nonce = ParameterOf(challenge.wwwAuthenticate, "nonce");
    return Get(path, AnswerTo(challenge.wwwAuthenticate, user, password));
}

}  // namespace hostprog
