#pragma once
// `serve`'s HTTP side: the engine on its threads and the request handler, on the
// gate and a bound socket. The command runs one until SIGTERM or SIGINT
// (tools/cli/server_process.h); the demo runs one on a free port and stops it when done.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/auth/server_gate.h"
#include "tools/http/http_engine.h"
#include "tools/http/request_handler.h"
#include "tools/server/listen_address.h"

namespace zx8tool {

// Connections the system may queue before the engine takes them.
inline constexpr int kHttpBacklog = 4096;

struct ServeConfig {
    std::optional<std::filesystem::path> root;  // canonical; none: the built-in page
    EngineSettings engine;
    EventSink events;
    // The engine's own notes (a request refused for its framing, accept() failing).
    std::function<void(const std::string&)> log;
};

class ServeSession {
public:
    // Takes the socket over and serves on it from the engine's threads; the gate
    // must outlive the session. Throws EngineError.
    ServeSession(const ServerGate& gate, ListenSocket& socket, const ServeConfig& config);
    ~ServeSession();
    ServeSession(const ServeSession&) = delete;
    ServeSession& operator=(const ServeSession&) = delete;

    // http://HOST:PORT/ as bound.
    const std::string& Url() const { return url; }
    // Closes every connection and joins the engine's threads.
    void Stop();

private:
    RequestHandler handler;
    std::unique_ptr<HttpEngine> engine;
    std::string url;
};

}  // namespace zx8tool
