#include "tools/http/http_engine.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>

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

MHD_Result CollectHeader(void* list, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                         size_t valueSize)
{
    static_cast<std::vector<std::pair<std::string_view, std::string_view>>*>(list)->emplace_back(
        std::string_view(key, keySize), value != nullptr ? std::string_view(value, valueSize) : std::string_view());
    return MHD_YES;
}

const sockaddr* ClientAddress(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr ? info->client_addr : nullptr;
}

std::string_view ClientText(MHD_Connection* connection, char (&buffer)[INET6_ADDRSTRLEN])
{
    const sockaddr* address = ClientAddress(connection);
    buffer[0] = '\0';
    if (address == nullptr) return "?";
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
    // Each worker thread answers one request at a time: its request's header
    // list is kept from one request to the next instead of made anew.
    thread_local HttpRequest request;
    request.method = method;
    request.path = url;
    request.headers.clear();
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
    char address[INET6_ADDRSTRLEN];
    request.client = ClientText(connection, address);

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

// Admission of a connection happens in the library's accept policy callback,
// before the connection exists; the place it took is handed to the connection
// when it starts, in the same worker thread. A place whose connection never
// started (the library could not set it up) is given back at that worker's
// next admission.
struct PendingPlace {
    bool held = false;
    ConnectionLimits* limits = nullptr;
    ConnectionLimits::Address address{};
};
thread_local PendingPlace pending;

MHD_Result AdmitConnection(void* engineLimits, const sockaddr* address, socklen_t)
{
    if (pending.held) {
        pending.held = false;
        pending.limits->Release(pending.address);
    }
    auto* limits = static_cast<ConnectionLimits*>(engineLimits);
    const ConnectionLimits::Address key = ConnectionLimits::KeyOf(address);
    bool admitted = false;
    try {
        admitted = limits->Admit(key);
    } catch (...) {  // no memory for the address's count: refused
    }
    if (!admitted) return MHD_NO;  // the library closes the socket
    pending = PendingPlace{true, limits, key};
    return MHD_YES;
}

void NoteConnection(void* engineLimits, MHD_Connection* connection, void** socketContext,
                    MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        if (!pending.held) return;
        pending.held = false;
        *socketContext = engineLimits;  // this connection holds a place
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
        *socketContext = nullptr;
        static_cast<ConnectionLimits*>(engineLimits)->Release(ConnectionLimits::KeyOf(ClientAddress(connection)));
    }
}

}  // namespace

HttpEngine::HttpEngine(EngineSettings settings, HttpHandler handler) : settings(settings), handler(std::move(handler))
{
    if (this->settings.threads == 0) this->settings.threads = std::max(1u, std::thread::hardware_concurrency());
}

HttpEngine::~HttpEngine() { Stop(); }

void HttpEngine::Start(ListenSocket& socket)
{
    if (!workers.empty()) throw EngineError("the server runs already");
    limits = std::make_unique<ConnectionLimits>(settings.maxConnections, settings.maxConnectionsPerAddress);
    // One listening socket per worker, each accepted on by its own thread: a
    // connection wakes one worker, and no thread hands connections over.
    std::vector<int> sockets;
    try {
        for (unsigned i = 1; i < settings.threads; ++i) sockets.push_back(socket.Sibling());
    } catch (const ListenError& e) {
        for (int fd : sockets) ::close(fd);
        throw EngineError(e.what());
    }
    sockets.insert(sockets.begin(), socket.Release());
    // Not the library's turbo mode: it saves a shutdown() and the epoll calls of a
    // connection answered at once (6.6 system calls a connection instead of 10.4),
    // but in side-by-side runs every turbo round was slower, at 64 and 256 clients.
    const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC;
    for (size_t i = 0; i < sockets.size(); ++i) {
        MHD_Daemon* worker = MHD_start_daemon(flags, 0, AdmitConnection, limits.get(), Answer, &handler,  //
                                              MHD_OPTION_LISTEN_SOCKET, sockets[i],                       //
                                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.connectionMemory,
                                              MHD_OPTION_CONNECTION_TIMEOUT, settings.idleTimeoutSeconds,  //
                                              MHD_OPTION_CONNECTION_LIMIT, settings.maxConnections,        //
                                              MHD_OPTION_NOTIFY_CONNECTION, NoteConnection, limits.get(),  //
                                              MHD_OPTION_UNESCAPE_CALLBACK, UnescapePath, nullptr,         //
                                              MHD_OPTION_END);
        if (worker == nullptr) {
            for (size_t j = i + 1; j < sockets.size(); ++j) ::close(sockets[j]);
            Stop();
            throw EngineError("cannot start the HTTP engine on " + socket.Authority());
        }
        workers.push_back(worker);
    }
}

void HttpEngine::Stop()
{
    // Every worker stops accepting first, then each closes its connections.
    for (MHD_Daemon* worker : workers) {
        const MHD_socket fd = MHD_quiesce_daemon(worker);
        if (fd != MHD_INVALID_SOCKET) ::close(fd);
    }
    for (MHD_Daemon* worker : workers) MHD_stop_daemon(worker);
    workers.clear();
}

}  // namespace zx8tool
