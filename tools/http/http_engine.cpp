#include "tools/http/http_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "tools/common/descriptor.h"
#include "tools/common/log_safe.h"
#include "tools/common/metrics.h"
#include "tools/http/connection_guard.h"
#include "tools/http/http_date.h"
#include "tools/http/raw_header_values.h"
#include "tools/http/request_framing.h"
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

// What the engine keeps of a connection for its life: the guard's record, and
// the peer's address as text (made once, not for every request on it).
struct ConnectionState {
    void* guardRecord = nullptr;
    char client[INET6_ADDRSTRLEN] = "?";
};

ConnectionState* StateOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

void* GuardRecord(MHD_Connection* connection)
{
    const ConnectionState* state = StateOf(connection);
    return state != nullptr ? state->guardRecord : nullptr;
}

std::string_view ClientText(MHD_Connection* connection)
{
    const ConnectionState* state = StateOf(connection);
    return state != nullptr ? state->client : "?";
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
    // Given, the library leaves out its own, which costs a process-wide lock.
    if (MHD_add_response_header(response, MHD_HTTP_HEADER_DATE, HttpDateNow().data()) != MHD_YES) {
        MHD_destroy_response(response);
        return nullptr;
    }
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

void Notify(void* engineArgument, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    HttpEngine& engine = *static_cast<HttpEngine*>(engineArgument);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (fd == nullptr) return;
        engine.AcceptedOne();
        // A TLS handshake is several small writes: sent at once, not held back waiting for acknowledgements.
        if (engine.Settings().tls != nullptr) {
            const int yes = 1;
            ::setsockopt(fd->connect_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        }
        const sockaddr* address = peer != nullptr ? peer->client_addr : nullptr;
        const socklen_t size = address == nullptr               ? 0
                               : address->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                : sizeof(sockaddr_in);
        auto* state = new ConnectionState;
        if (address != nullptr && address->sa_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, state->client,
                        sizeof state->client);
        else if (address != nullptr && address->sa_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, state->client,
                        sizeof state->client);
        state->guardRecord = engine.Guard().Opened(fd->connect_fd, address, size);
        *socketContext = state;
        ProcessMetrics().ConnectionOpened(Protocol::Http);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* state = static_cast<ConnectionState*>(*socketContext);
        if (state == nullptr) return;
        engine.Guard().Closed(state->guardRecord);
        delete state;
        *socketContext = nullptr;
        ProcessMetrics().ConnectionClosed(Protocol::Http);
    }
}

// A request's state for the library: its mark once announced, and whether the
// connection ends with its answer.
char announced;
char lastOnConnection;

// Whether the client asked to close the connection after this answer.
bool AsksToClose(const std::vector<std::pair<std::string_view, std::string_view>>& headers, bool http10)
{
    bool close = http10, keep = false;
    for (const auto& [name, value] : headers) {
        if (name.size() != 10 || ::strncasecmp(name.data(), "Connection", 10) != 0) continue;
        for (size_t at = 0; at < value.size();) {
            size_t end = value.find(',', at);
            if (end == std::string_view::npos) end = value.size();
            std::string_view token = value.substr(at, end - at);
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
            if (token.size() == 5 && ::strncasecmp(token.data(), "close", 5) == 0) return true;
            if (token.size() == 10 && ::strncasecmp(token.data(), "keep-alive", 10) == 0) keep = true;
            at = end + 1;
        }
    }
    return close && !keep;
}

void Completed(void* engine, MHD_Connection* connection, void** requestState, MHD_RequestTerminationCode code)
{
    // The last answer on a connection is followed by the end of the stream at
    // once: the library (in turbo) only closes the socket after every other
    // connection ready in the same round, and a client that reads the answer
    // first and closes first is left with the TIME_WAIT, and soon has to search
    // its ports for each new connection.
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && *requestState == &lastOnConnection) {
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (fd != nullptr) ::shutdown(fd->connect_fd, SHUT_WR);
    }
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
        engine.Settings().log(std::string(ClientText(connection)) + " " + LogSafe(method, 20) + " " +
                              LogSafe(url, 200) + " " + std::to_string(fault.status) + " framing: " + fault.why);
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
        *requestState = &announced;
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
    request.client = ClientText(connection);
    if (AsksToClose(request.headers, std::string_view(version) == MHD_HTTP_VERSION_1_0))
        *requestState = &lastOnConnection;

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
        ConnectionGuard::Limits{this->settings.maxConnections, this->settings.maxConnectionsPerAddress,
                                this->settings.requestTimeoutSeconds},
        this->settings.log);
}

HttpEngine::~HttpEngine() { Stop(); }

void HttpEngine::AcceptTrouble(const std::string& what)
{
    std::lock_guard lock(acceptTroubleMutex);
    if (what == acceptTroubleLast) return;
    acceptTroubleLast = what;
    acceptTroubleTold.store(true, std::memory_order_relaxed);
    if (settings.log) settings.log(what);
}

void HttpEngine::ForgetAcceptTrouble()
{
    std::lock_guard lock(acceptTroubleMutex);
    acceptTroubleLast.clear();
    acceptTroubleTold.store(false, std::memory_order_relaxed);
}

void HttpEngine::Start(ListenSocket& socket)
{
    if (!daemons.empty()) throw EngineError("the server runs already");
    // A daemon per worker, driven by the worker's own loop (the library's
    // external-epoll mode). Every worker waits on the one listening socket with
    // EPOLLEXCLUSIVE, so that a new connection wakes one worker, the one that is
    // free to take it; it accepts and hands the connection to its own daemon on
    // its own thread. A listening socket per worker (SO_REUSEPORT) hashed each
    // connection to a worker whether it was busy or not; handing connections from
    // an accepting thread to the workers cost two thread wake-ups each; and the
    // library, left to accept from a shared socket, registers it without
    // EPOLLEXCLUSIVE, so that every connection woke every worker. The library's
    // own connection limits are set out of reach: the guard keeps the real ones,
    // over all the daemons.
    listening.Reset(socket.Release());
    // Non-blocking: two workers woken for one connection must not both wait in accept().
    const int status = ::fcntl(listening.Get(), F_GETFL);
    stopping.Reset(::eventfd(0, EFD_CLOEXEC));
    if (status < 0 || ::fcntl(listening.Get(), F_SETFL, status | O_NONBLOCK) != 0 || stopping.Get() < 0) {
        Stop();
        throw EngineError("cannot start the HTTP engine on " + socket.Authority());
    }
    // Turbo: a new connection is read at once instead of after another wait, and
    // a connection ends with close() alone (see Completed).
    unsigned flags = MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_TURBO;
    // HTTPS: the certificate is asked for at each handshake, so that a reload takes effect at once.
    MHD_OptionItem tls[] = {{MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}};
    if (settings.tls != nullptr) {
        flags |= MHD_USE_TLS;
        settings.tls->Install();
        tls[0] = {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&ServerTls::Retrieve)};
        tls[1] = {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)};
    }
    // Connections come and go by the ten thousand a second, each with its memory
    // pool: the allocator is kept from handing the freed pools back to the system
    // (madvise, and a TLB flush on every CPU) only to fault them in again for the next.
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    guard->Start();
    for (unsigned i = 0; i < settings.threads; ++i) {
        MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, Answer, this,                       //
                                              MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.connectionMemory,  //
                                              MHD_OPTION_CONNECTION_TIMEOUT, settings.idleTimeoutSeconds,     //
                                              MHD_OPTION_CONNECTION_LIMIT, 2 * settings.maxConnections + 64,  //
                                              MHD_OPTION_UNESCAPE_CALLBACK, UnescapePath, nullptr,            //
                                              MHD_OPTION_NOTIFY_CONNECTION, Notify, this,                     //
                                              MHD_OPTION_NOTIFY_COMPLETED, Completed, this,                   //
                                              MHD_OPTION_ARRAY, tls, MHD_OPTION_END);
        if (daemon == nullptr) {
            Stop();
            throw EngineError("cannot start the HTTP engine on " + socket.Authority());
        }
        daemons.push_back(daemon);
    }
    try {
        for (MHD_Daemon* daemon : daemons) workers.emplace_back([this, daemon] { Serve(daemon); });
    } catch (const std::system_error&) {
        Stop();
        throw EngineError("cannot start the HTTP engine's threads on " + socket.Authority());
    }
}

void HttpEngine::Serve(MHD_Daemon* daemon)
{
    enum : uint32_t { kListening, kDaemon, kStopping };
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const Descriptor poll(::epoll_create1(EPOLL_CLOEXEC));
    const auto watch = [&poll](int fd, uint32_t events, uint32_t what) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = what;
        return ::epoll_ctl(poll.Get(), EPOLL_CTL_ADD, fd, &event) == 0;
    };
    if (info == nullptr || poll.Get() < 0 || !watch(listening.Get(), EPOLLIN | EPOLLEXCLUSIVE, kListening) ||
        !watch(info->epoll_fd, EPOLLIN, kDaemon) || !watch(stopping.Get(), EPOLLIN, kStopping)) {
        AcceptTrouble("a worker cannot wait for connections: " + std::string(std::strerror(errno)));
        return;
    }
    for (;;) {
        // At the latest when the library's next connection times out; at once while it has work in hand.
        MHD_UNSIGNED_LONG_LONG due = 0;
        const int waitMs = MHD_get_timeout(daemon, &due) == MHD_YES
                               ? static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(due, 1000))
                               : 1000;
        epoll_event ready[3];
        const int count = ::epoll_wait(poll.Get(), ready, 3, waitMs);
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.u32 == kStopping) return;
            if (ready[i].data.u32 == kListening) AcceptInto(daemon);
        }
        MHD_run(daemon);
    }
}

void HttpEngine::AcceptInto(MHD_Daemon* daemon)
{
    // One at a time: the socket stays readable for the next waiting worker. A
    // worker that took a burst of new connections would keep them all, and with
    // keep-alive serve them alone while the others idle.
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listening.Get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        // The library takes the socket, and closes it itself if it cannot.
        MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&peer), size);
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
    AcceptTrouble("cannot accept a connection: " + std::string(std::strerror(errno)) + "; trying on");
    // The listening socket stays readable: without a pause the worker would try
    // again at once, over and over, for as long as the failure lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void HttpEngine::Stop()
{
    // Every worker stops accepting first, so that none takes a connection while
    // the others wind down: the stop stays readable for all of them.
    if (stopping.Get() >= 0) {
        const uint64_t one = 1;
        (void)!::write(stopping.Get(), &one, sizeof one);
    }
    for (std::thread& worker : workers) worker.join();
    workers.clear();
    for (MHD_Daemon* daemon : daemons) MHD_stop_daemon(daemon);
    daemons.clear();
    listening.Close();
    stopping.Close();
    guard->Stop();
}

}  // namespace zx8tool
