// A TLS load generator for bench/tls/run_tls.py: N concurrent clients on
// loopback, each a thread asking again as soon as it has its answer, for a fixed
// time. With a new connection per request every request is a full TLS 1.3
// handshake (no session resumption); with keep-alive, requests on one kept TLS
// connection per client. It counts answers of any status (both servers answer
// the same 401), and with --verify checks the server's certificate against
// --cacert as a client would.
//
// tls_load --port P --clients N --seconds S [--keep-alive] [--cacert FILE] [--path /]
// Output, one line: requests/s errors

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int port = 0;
    int clients = 1;
    double seconds = 3;
    bool keepAlive = false;
    std::string cacert;
    std::string path = "/";
};

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one answer (head and its Content-Length body); false on failure.
bool ReadAnswer(SSL* ssl, std::string& buffered)
{
    for (;;) {
        const size_t head = buffered.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t length = 0;
            const size_t at = buffered.find("Content-Length:");
            if (at != std::string::npos && at < head) length = std::strtoul(buffered.c_str() + at + 15, nullptr, 10);
            if (buffered.size() >= head + 4 + length) {
                buffered.erase(0, head + 4 + length);
                return true;
            }
        }
        char chunk[16384];
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffered.append(chunk, static_cast<size_t>(n));
    }
}

struct Counts {
    uint64_t answers = 0;
    uint64_t errors = 0;
};

void Client(const Settings& settings, SSL_CTX* context, Clock::time_point from, Clock::time_point end, Counts& counts)
{
    const std::string request = "GET " + settings.path + " HTTP/1.1\r\nHost: localhost\r\n" +
                                (settings.keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    SSL* ssl = nullptr;
    int fd = -1;
    std::string buffered;
    auto drop = [&] {
        if (ssl != nullptr) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
        ssl = nullptr;
        fd = -1;
        buffered.clear();
    };
    while (Clock::now() < end) {
        if (ssl == nullptr) {
            fd = Connect(settings.port);
            if (fd < 0) {
                ++counts.errors;
                continue;
            }
            ssl = SSL_new(context);
            SSL_set_fd(ssl, fd);
            SSL_set_tlsext_host_name(ssl, "localhost");
            SSL_set1_host(ssl, "localhost");
            if (SSL_connect(ssl) != 1) {
                ++counts.errors;
                drop();
                continue;
            }
        }
        const bool ok =
            SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0 && ReadAnswer(ssl, buffered);
        if (Clock::now() >= from) ++(ok ? counts.answers : counts.errors);
        if (!ok || !settings.keepAlive) drop();
    }
    drop();
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--port")
            settings.port = std::atoi(value());
        else if (arg == "--clients")
            settings.clients = std::atoi(value());
        else if (arg == "--seconds")
            settings.seconds = std::atof(value());
        else if (arg == "--keep-alive")
            settings.keepAlive = true;
        else if (arg == "--cacert")
            settings.cacert = value();
        else if (arg == "--path")
            settings.path = value();
    }
    if (settings.port == 0 || settings.cacert.empty()) {
        std::fprintf(stderr, "usage: tls_load --port P --cacert FILE --clients N --seconds S [--keep-alive]\n");
        return 2;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context, settings.cacert.c_str(), nullptr) != 1) {
        std::fprintf(stderr, "cannot read %s\n", settings.cacert.c_str());
        return 2;
    }
    // Half a second of warm-up that is not counted.
    const Clock::time_point from = Clock::now() + std::chrono::milliseconds(500);
    const Clock::time_point end =
        from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.seconds));
    std::vector<Counts> counts(static_cast<size_t>(settings.clients));
    std::vector<std::thread> clients;
    for (int i = 0; i < settings.clients; ++i)
        clients.emplace_back([&, i] { Client(settings, context, from, end, counts[static_cast<size_t>(i)]); });
    for (std::thread& client : clients) client.join();
    uint64_t answers = 0, errors = 0;
    for (const Counts& c : counts) {
        answers += c.answers;
        errors += c.errors;
    }
    std::printf("%.0f %llu\n", static_cast<double>(answers) / settings.seconds,
                static_cast<unsigned long long>(errors));
    SSL_CTX_free(context);
    return 0;
}
