#pragma once
// The reference server: HTTP on a loopback address, each request authenticated
// by a fresh server-side authenticator before anything is served. A verified
// request gets the file under the served folder (or a small built-in page) and
// the principal's name; anything else gets the plug-in's challenge.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/module.h"
#include "host/server.h"
#include "tools/nonce_ledger.h"
#include "tools/request_auth.h"
#include "tools/sqlite_credential_store.h"

namespace httplib {
class Server;
}

namespace zx8tool {

class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerSettings {
    std::string realm;
    std::filesystem::path store;
    ReplyTiming storeTiming = ReplyTiming::Deferred;
    std::shared_ptr<NonceLedger> nonces;  // none: nonces are random and not checked
    ErrorSink errors;
};

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 0;                               // 0: any free port
    std::optional<std::filesystem::path> root;  // none: the built-in page
    ServerSettings auth;
    std::function<void(const std::string&)> log;  // one line per request
};

class HttpServer {
public:
    HttpServer(const zx8::host::Module& module, ServeOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the address; answers the port. Throws NetworkError (for example, the port is in use).
    int Bind();
    // Serves until Stop; call after Bind.
    void Run();
    // From any thread.
    void Stop();

    // The header that carries the verified user's name in a 200 answer.
    static constexpr const char* kPrincipalHeader = "X-ZX8-Principal";

private:
    void Install();

    ServeOptions options;
    std::unique_ptr<zx8::host::Server> authenticator;
    std::unique_ptr<httplib::Server> server;
};

}  // namespace zx8tool
