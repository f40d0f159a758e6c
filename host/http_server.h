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

#include "host/plugin_module.h"
#include "host/server_session.h"

namespace httplib {
class Server;
}

namespace zx8host {

class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    HttpServer(const PluginModule& module, ServeOptions options);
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

    const PluginModule& module;
    ServeOptions options;
    std::unique_ptr<httplib::Server> server;
};

}  // namespace zx8host
