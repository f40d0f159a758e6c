#include "tools/http/http_engine.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tools/server/listen_address.h"
#include "tools/server/server_tls.h"

namespace zx8tool {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path's %HH escapes decoded in place, except %00: a NUL would cut the path
// short in whatever later reads it as a C string.
size_t UnescapePath(void*, MHD_Connection*, char* text)
{
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
            const int high = HexValue(in[1]);
            const int low = HexValue(in[2]);
            if (high >= 0 && low >= 0 && (high | low) != 0) {
                *out++ = static_cast<char>(high * 16 + low);
                in += 2;
                continue;
            }
        }
        *out++ = *in;
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

MHD_Result CollectHeader(void* list, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                         size_t valueSize)
{
    static_cast<std::vector<std::pair<std::string_view, std::string_view>>*>(list)->emplace_back(
        std::string_view(key, keySize), value != nullptr ? std::string_view(value, valueSize) : std::string_view());
    return MHD_YES;
}

std::string ClientText(MHD_Connection* connection, char (&buffer)[INET6_ADDRSTRLEN])
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    buffer[0] = '\0';
    if (info == nullptr || info->client_addr == nullptr) return "?";
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buffer, sizeof buffer);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buffer, sizeof buffer);
    return buffer;
}

MHD_Response* MakeResponse(HttpResponse& answer)
{
    MHD_Response* response = nullptr;
    if (answer.fileFd >= 0) {
        response = MHD_create_response_from_fd64(answer.fileSize, answer.fileFd);
        if (response == nullptr) ::close(answer.fileFd);
        answer.fileFd = -1;
    } else {
        response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (response == nullptr) return nullptr;
    for (const auto& [name, value] : answer.headers) {
        // The library refuses a value with a line break: the answer is then not sent at all.
        if (MHD_add_response_header(response, name.c_str(), value.c_str()) != MHD_YES) {
            MHD_destroy_response(response);
            return nullptr;
        }
    }
    return response;
}

MHD_Result Answer(void* engineHandler, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** requestState)
{
    // The first call only announces the request; an answer queued then would
    // close the connection. A request body, if any, is read and dropped.
    if (*requestState == nullptr) {
        *requestState = connection;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const HttpHandler& handler = *static_cast<const HttpHandler*>(engineHandler);
    HttpRequest request;
    request.method = method;
    request.path = url;
    request.headers.reserve(16);
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
    char address[INET6_ADDRSTRLEN];
    const std::string client = ClientText(connection, address);
    request.client = client;

    HttpResponse answer;
    try {
        answer = handler(request);
    } catch (...) {
        answer = HttpResponse{500, {{"Content-Type", "text/plain"}}, "500 the request could not be handled\n"};
    }
    MHD_Response* response = MakeResponse(answer);
    if (response == nullptr) {
        static char failure[] = "500 the answer could not be made\n";
        response = MHD_create_response_from_buffer(sizeof failure - 1, failure, MHD_RESPMEM_PERSISTENT);
        if (response == nullptr) return MHD_NO;
        answer.status = 500;
    }
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

HttpEngine::HttpEngine(EngineSettings settings, HttpHandler handler) : settings(settings), handler(std::move(handler))
{
    if (this->settings.threads == 0) this->settings.threads = std::max(1u, std::thread::hardware_concurrency());
}

HttpEngine::~HttpEngine() { Stop(); }

void HttpEngine::Start(ListenSocket& socket)
{
    if (daemon != nullptr) throw EngineError("the server runs already");
    // One thread accepts and hands each connection to a worker of the pool: with
    // the listening socket in every worker's epoll set, each new connection woke
    // them all, and at 15 workers that cost five sixths of the rate.
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET;
    // HTTPS: the certificate is asked for at each handshake, so that a reload takes effect at once.
    MHD_OptionItem tls[] = {{MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}};
    if (settings.tls != nullptr) {
        flags |= MHD_USE_TLS;
        settings.tls->Install();
        tls[0] = {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&ServerTls::Retrieve)};
        tls[1] = {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)};
    }
    daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, Answer, &handler,                           //
                              MHD_OPTION_THREAD_POOL_SIZE, settings.threads,                          //
                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.connectionMemory,          //
                              MHD_OPTION_CONNECTION_TIMEOUT, settings.idleTimeoutSeconds,             //
                              MHD_OPTION_CONNECTION_LIMIT, settings.maxConnections,                   //
                              MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings.maxConnectionsPerAddress,  //
                              MHD_OPTION_UNESCAPE_CALLBACK, UnescapePath, nullptr,                    //
                              MHD_OPTION_ARRAY, tls, MHD_OPTION_END);
    if (daemon == nullptr) throw EngineError("cannot start the HTTP engine on " + socket.Authority());
    listenFd = socket.Release();
    acceptor = std::thread([this] { Accept(); });
}

void HttpEngine::Accept()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping.load()) return;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: wait for connections to end instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            return;
        }
        // A TLS handshake is several small writes: sent at once, not held back waiting for acknowledgements.
        if (settings.tls != nullptr) {
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        }
        // Refused by a limit, the library closes the socket itself.
        MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&peer), size);
    }
}

void HttpEngine::Stop()
{
    if (daemon == nullptr) return;
    stopping.store(true);
    ::shutdown(listenFd, SHUT_RDWR);  // wakes the blocked accept
    if (acceptor.joinable()) acceptor.join();
    ::close(listenFd);
    listenFd = -1;
    MHD_stop_daemon(daemon);
    daemon = nullptr;
}

}  // namespace zx8tool
