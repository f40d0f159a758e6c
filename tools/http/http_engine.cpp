#include "tools/http/http_engine.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tools/common/log_safe.h"
#include "tools/common/metrics.h"
#include "tools/http/connection_guard.h"
#include "tools/http/raw_header_values.h"
#include "tools/http/request_framing.h"
#include "tools/server/listen_address.h"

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

MHD_Result AddToFraming(void* framing, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                        size_t valueSize)
{
    static_cast<RequestFraming*>(framing)->Add(std::string_view(key, keySize),
                                               value != nullptr ? std::string_view(value, valueSize) : "");
    return MHD_YES;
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
        response = MHD_create_response_from_fd_at_offset64(answer.fileSize, answer.fileFd, answer.fileOffset);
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

// libmicrohttpd's callbacks below have the engine as their argument.

void* GuardRecord(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? info->socket_context : nullptr;
}

void Notify(void* engine, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    ConnectionGuard& guard = static_cast<HttpEngine*>(engine)->Guard();
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (fd == nullptr) return;
        const sockaddr* address = peer != nullptr ? peer->client_addr : nullptr;
        const socklen_t size = address == nullptr               ? 0
                               : address->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                : sizeof(sockaddr_in);
        *socketContext = guard.Opened(fd->connect_fd, address, size);
        ProcessMetrics().ConnectionOpened(Protocol::Http);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        guard.Closed(*socketContext);
        *socketContext = nullptr;
        ProcessMetrics().ConnectionClosed(Protocol::Http);
    }
}

void Completed(void* engine, MHD_Connection* connection, void**, MHD_RequestTerminationCode)
{
    static_cast<HttpEngine*>(engine)->Guard().Answered(GuardRecord(connection));
}

// A request whose body's length is told two ways is answered here, before
// anything reads its body, and its connection closed.
MHD_Result RefuseFraming(const HttpEngine& engine, MHD_Connection* connection, const char* url, const char* method,
                         const char* version)
{
    RequestFraming framing;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, AddToFraming, &framing);
    const RequestFraming::Fault fault = framing.Check(std::string_view(version) == "HTTP/1.0");
    if (fault.status == 0) return MHD_YES;
    if (engine.Settings().log) {
        char address[INET6_ADDRSTRLEN];
        engine.Settings().log(ClientText(connection, address) + " " + LogSafe(method, 20) + " " + LogSafe(url, 200) +
                              " " + std::to_string(fault.status) + " framing: " + fault.why);
    }
    HttpResponse refusal{
        fault.status,
        {{"Content-Type", "text/plain; charset=utf-8"}, {"Connection", "close"}},
        std::to_string(fault.status) + " the request's length is not told one way: " + fault.why + "\n"};
    MHD_Response* response = MakeResponse(refusal);
    if (response == nullptr) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(fault.status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES ? MHD_YES : MHD_NO;
}

MHD_Result Answer(void* engineArgument, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char*, size_t* uploadSize, void** requestState)
{
    const HttpEngine& engine = *static_cast<const HttpEngine*>(engineArgument);
    // The first call only announces the request; an answer queued then would
    // close the connection. A request body, if any, is read and dropped.
    if (*requestState == nullptr) {
        *requestState = connection;
        return RefuseFraming(engine, connection, url, method, version);
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    engine.Guard().RequestIn(GuardRecord(connection));
    const HttpHandler& handler = engine.Handler();
    // Each worker thread answers one request at a time: its request's header
    // list is kept from one request to the next instead of made anew.
    thread_local HttpRequest request;
    request.method = method;
    request.path = url;
    request.headers.clear();
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
    const MHD_ConnectionInfo* block = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (block != nullptr) RestoreCutValues(request.headers, method, method + block->header_size);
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

HttpEngine::HttpEngine(EngineSettings settings, HttpHandler handler)
    : settings(std::move(settings)), handler(std::move(handler))
{
    if (this->settings.threads == 0) this->settings.threads = std::max(1u, std::thread::hardware_concurrency());
    guard = std::make_unique<ConnectionGuard>(
        ConnectionGuard::Limits{this->settings.maxConnections, this->settings.requestTimeoutSeconds},
        this->settings.log);
}

HttpEngine::~HttpEngine() { Stop(); }

void HttpEngine::Start(ListenSocket& socket)
{
    if (daemon != nullptr) throw EngineError("the server runs already");
    // As many accepting threads as workers, each on a listening socket of its own
    // (the kernel spreads new connections over them), each handing its
    // connections to the pool: one accepting thread made the server level off
    // near 50 000 new connections a second, and with one listening socket in every
    // worker's epoll set each connection woke them all. The library's own
    // connection limit is set out of reach: the guard keeps the real one.
    std::vector<int> sockets;
    try {
        for (unsigned i = 1; i < settings.threads; ++i) sockets.push_back(socket.Sibling());
    } catch (const ListenError& e) {
        for (int fd : sockets) ::close(fd);
        throw EngineError(e.what());
    }
    const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET;
    daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, Answer, this,                               //
                              MHD_OPTION_THREAD_POOL_SIZE, settings.threads,                          //
                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.connectionMemory,          //
                              MHD_OPTION_CONNECTION_TIMEOUT, settings.idleTimeoutSeconds,             //
                              MHD_OPTION_CONNECTION_LIMIT, 2 * settings.maxConnections + 64,          //
                              MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings.maxConnectionsPerAddress,  //
                              MHD_OPTION_UNESCAPE_CALLBACK, UnescapePath, nullptr,                    //
                              MHD_OPTION_NOTIFY_CONNECTION, Notify, this,                             //
                              MHD_OPTION_NOTIFY_COMPLETED, Completed, this,                           //
                              MHD_OPTION_END);
    if (daemon == nullptr) {
        for (int fd : sockets) ::close(fd);
        throw EngineError("cannot start the HTTP engine on " + socket.Authority());
    }
    sockets.insert(sockets.begin(), socket.Release());
    listenFds = std::move(sockets);
    guard->Start();
    for (int fd : listenFds) acceptors.emplace_back([this, fd] { Accept(fd); });
}

void HttpEngine::Accept(int listenFd)
{
    int told = 0;  // the failure told last, until a connection comes again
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
            // Anything else (a firewall's EPERM, ...) may pass: told, and tried again
            // after a pause, since a server that stops accepting serves no one.
            const int error = errno;
            if (error != told && settings.log)
                settings.log(std::string("cannot accept a connection: ") + std::strerror(error) + "; trying on");
            told = error;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        told = 0;
        if (!guard->Admit()) {
            ::close(fd);
            continue;
        }
        // Refused by the per-address limit, the library closes the socket itself.
        if (MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&peer), size) != MHD_YES) guard->NotTaken();
    }
}

void HttpEngine::Stop()
{
    if (daemon == nullptr) return;
    stopping.store(true);
    for (int fd : listenFds) ::shutdown(fd, SHUT_RDWR);  // wakes the blocked accepts
    for (std::thread& acceptor : acceptors)
        if (acceptor.joinable()) acceptor.join();
    acceptors.clear();
    for (int fd : listenFds) ::close(fd);
    listenFds.clear();
    MHD_stop_daemon(daemon);
    daemon = nullptr;
    guard->Stop();
}

}  // namespace zx8tool
