#pragma once
// The server's HTTP engine, on libmicrohttpd: one daemon per worker thread,
// driven by the worker's own loop, which accepts from the one listening socket
// whenever the worker is free and serves what it accepts from the daemon's epoll
// set; each connection held in a fixed memory pool (which
// bounds the header block); idle and total connection limits, keep-alive and
// pipelining, files sent from their descriptor. Slow or idle clients cost a
// descriptor and their pool, never a thread. Header values reach the handler
// as the client sent them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/common/descriptor.h"
#include "tools/common/tool_error.h"

struct MHD_Daemon;

namespace zx8tool {

class ConnectionGuard;
class ListenSocket;
class ServerTls;

struct HttpRequest {
    std::string_view method;
    std::string_view path;  // percent-decoded, except that %00 stays as it is
    std::vector<std::pair<std::string_view, std::string_view>> headers;  // byte for byte, in order
    std::string_view client;                                             // the peer's address, as text
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A file to send instead of the body, from its descriptor; the engine closes it.
    int fileFd = -1;
    uint64_t fileSize = 0;    // bytes to send
    uint64_t fileOffset = 0;  // from here
};

// Runs on the engine's threads, several at a time; must not throw.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct EngineSettings {
    unsigned threads = 0;                 // 0: one per core
    size_t connectionMemory = 32 * 1024;  // per connection; at most 32 KiB keeps it off mmap
    unsigned idleTimeoutSeconds = 10;     // a connection that sends nothing for this long is closed
    unsigned maxConnections = 8192;       // in all
    unsigned maxConnectionsPerAddress = 1024;
    unsigned requestTimeoutSeconds = 10;  // a request must be in whole this soon (ConnectionGuard)
    // Requests refused before the handler, and trouble accepting; may be empty.
    std::function<void(const std::string&)> log;
    ServerTls* tls = nullptr;  // HTTPS with its certificate (installed as the process's own); none: HTTP
};

class EngineError : public ToolError {
public:
    explicit EngineError(const std::string& message) : ToolError(kNetworkError, message) {}
};

class HttpEngine {
public:
    HttpEngine(EngineSettings settings, HttpHandler handler);
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    // Serves on the socket (taken over) from the engine's own threads. Throws EngineError.
    void Start(ListenSocket& socket);
    // Closes every connection and joins the threads; safe to call twice.
    void Stop();

    const EngineSettings& Settings() const { return settings; }
    // For the library's callbacks.
    const HttpHandler& Handler() const { return handler; }
    ConnectionGuard& Guard() const { return *guard; }
    // A failure to accept, as the library tells it: told once, until a connection comes again.
    void AcceptTrouble(const std::string& what);
    void AcceptedOne()
    {
        if (acceptTroubleTold.load(std::memory_order_relaxed)) ForgetAcceptTrouble();
    }

private:
    void ForgetAcceptTrouble();
    // A worker's loop: connections from the listening socket into its daemon, and the daemon's work.
    void Serve(MHD_Daemon* daemon);
    void AcceptInto(MHD_Daemon* daemon);

    EngineSettings settings;
    HttpHandler handler;
    std::unique_ptr<ConnectionGuard> guard;
    std::vector<MHD_Daemon*> daemons;  // one per worker
    std::vector<std::thread> workers;
    Descriptor listening;  // the socket every worker accepts from
    Descriptor stopping;   // an eventfd: readable once the workers are to stop
    std::mutex acceptTroubleMutex;
    std::string acceptTroubleLast;  // the failure told last
    std::atomic<bool> acceptTroubleTold{false};
};

}  // namespace zx8tool
