#pragma once
// `serve` from start to stop: the store opened once, the HTTP engine on its
// threads and the request handler between them. The command waits for SIGTERM
// or SIGINT and stops it, every connection closed, within a second; the demo
// runs one on a free port and stops it when done.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/module.h"
#include "host/server.h"
#include "tools/auth/login_backoff.h"
#include "tools/auth/timed_nonce.h"
#include "tools/http/http_engine.h"
#include "tools/http/request_handler.h"
#include "tools/server/listen_address.h"
#include "tools/store/user_store.h"

namespace zx8tool {

struct ServeConfig {
    ListenAddress listen;
    std::shared_ptr<UserStore> store;  // open, its realm checked
    std::string realm;
    std::optional<std::filesystem::path> root;  // canonical; none: the built-in page
    EngineSettings engine;
    int backlog = 4096;
    int nonceLifetimeSeconds = 300;
    std::function<void(const std::string&)> log;
};

class ServeSession {
public:
    // Listens and serves from the engine's threads. Throws ListenError or EngineError.
    ServeSession(const zx8::host::Module& module, const ServeConfig& config);
    ~ServeSession();
    ServeSession(const ServeSession&) = delete;
    ServeSession& operator=(const ServeSession&) = delete;

    // http://HOST:PORT/ as bound.
    const std::string& Url() const { return url; }
    int Port() const { return port; }
    // Closes every connection and joins the engine's threads.
    void Stop();
    size_t RememberedNonces() { return used->Remembered(); }

private:
    std::shared_ptr<TimedNonces> nonces;
    std::shared_ptr<UsedNonceSet> used;
    LoginBackoff backoff;
    std::vector<std::unique_ptr<zx8::host::Server>> servers;  // one per engine thread
    std::unique_ptr<RequestHandler> handler;
    std::unique_ptr<HttpEngine> engine;
    std::string url;
    int port = 0;
};

// Blocks SIGTERM and SIGINT in this thread and every thread started after it;
// call before the first ServeSession, then WaitForStopSignal. Raises the
// descriptor limit and ignores SIGPIPE (a client that leaves during a file).
void PrepareServerProcess();
// The name of the signal that came.
const char* WaitForStopSignal();

}  // namespace zx8tool
