/*
 * Answers HTTP GET requests, sending content only after AuthenticateRequest has authorized the
 * request. The constructor ties the credential store, the realm and the optional nonce ledger into
 * one authenticator and registers a single catch-all handler. Bind has to succeed before Run,
 * which then blocks in the library's accept loop until Stop. Inside the handler the gates come in
 * a fixed order: a fault gives 500, a refusal gives 401 with a challenge, and only then is the
 * greeting or a file under the root chosen. The handler captures this, so the object must outlive
 * Run.
 */
#include "tools/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/path_guard.h"

namespace zx8tool {

namespace {

std::string ContentType(const std::filesystem::path& file)
{
    const std::string extension = file.extension().string();
    if (extension == ".html" || extension == ".htm") return "text/html; charset=utf-8";
    if (extension == ".txt" || extension == ".md") return "text/plain; charset=utf-8";
    if (extension == ".css") return "text/css";
    if (extension == ".js") return "text/javascript";
    if (extension == ".json") return "application/json";
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    return "application/octet-stream";
}

// Why the address cannot be bound, asked of the system directly: the HTTP library only says no.
std::string BindFailure(const std::string& host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return "not an IPv4 address";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    // The same option Install gives the server's socket, so that this trial bind meets the same
    // conditions as the one that failed.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Stays as the answer when the trial bind succeeds, for example because the port was freed in
    // the meantime.
    std::string why = "the address cannot be used";
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is read before close, which may overwrite it.
        why = errno == EADDRINUSE ? "the port is in use" : std::strerror(errno);
    }
    ::close(fd);
    return why;
}

}  // namespace

HttpServer::HttpServer(const zx8::host::Module& module, ServeOptions given)
    : options(std::move(given)), server(std::make_unique<httplib::Server>())
{
    // Everything is read from options, since given has already been moved from.
    SqliteCredentialStore::Settings store;
    store.file = options.auth.store;
    store.timing = options.auth.storeTiming;
    store.errors = options.auth.errors;
    zx8::host::ServerOptions auth;
    auth.realm = options.auth.realm;
    auth.store = std::make_shared<SqliteCredentialStore>(std::move(store));
    auth.databaseId = options.auth.store.string();
    auth.nonces = options.auth.nonces;
    // The ledger checks exactly the nonce the plug-in verified, when the module tells it.
    if (options.auth.nonces && module.TellsVerifiedNonce())
        auth.nonceFresh = [ledger = options.auth.nonces](std::string_view nonce) {
            // Consume erases the nonce, so asking a second time gives false. The captured
            // shared_ptr keeps the ledger alive as long as this callback.
            return ledger->Consume(std::string(nonce));
        };
    authenticator = std::make_unique<zx8::host::Server>(module, std::move(auth));
    Install();
}

HttpServer::~HttpServer() = default;

int HttpServer::Bind()
{
    // Only a dotted IPv4 address parses; a name such as localhost is turned down here.
    in_addr parsed{};
    if (::inet_pton(AF_INET, options.host.c_str(), &parsed) != 1)
        throw NetworkError("cannot listen on " + options.host + ": not an IPv4 address");
    // BindFailure narrows the port to 16 bits, where 65536 would become 0; the range check keeps
    // such values from reaching it.
    if (options.port < 0 || options.port > 65535)
        throw NetworkError("cannot listen on port " + std::to_string(options.port) + ": not a port number");
    if (options.port == 0) {
        const int port = server->bind_to_any_port(options.host);
        if (port <= 0) throw NetworkError("cannot listen on " + options.host + ": no free port");
        options.port = port;
    } else if (!server->bind_to_port(options.host, options.port)) {
        throw NetworkError("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                           BindFailure(options.host, options.port));
    }
    return options.port;
}

void HttpServer::Run() { server->listen_after_bind(); }

void HttpServer::Stop() { server->stop(); }

void HttpServer::Install()
{
    // The library's default shares the port (SO_REUSEPORT): a second server would
    // quietly take half the connections instead of being told the port is in use.
    server->set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_read_timeout(10, 0);
    server->set_payload_max_length(64 * 1024);
    server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        // The library keeps repeated headers as separate entries, and so does this copy;
        // AuthenticateRequest relies on that to count Authorization headers.
        HeaderList headers;
        for (const auto& [name, value] : request.headers) headers.emplace_back(name, value);
        ServerVerdict verdict;
        try {
            verdict = AuthenticateRequest(*authenticator, options.auth.nonces.get(), headers);
        } catch (const std::exception& e) {
            // Without this flag the default verdict would fall through to the 401 branch, which
            // dereferences a challenge that was never set.
            verdict.broken = true;
            verdict.note = e.what();
        }
        auto log = [&](int status, const std::string& detail) {
            if (options.log) options.log("GET " + request.path + " " + std::to_string(status) + " " + detail);
        };
        if (verdict.broken) {
            response.status = 500;
            response.set_content("500 the server could not authenticate the request\n", "text/plain");
            log(500, verdict.note);
            return;
        }
        if (!verdict.authorized) {
            response.status = 401;
            // Both refusal paths of AuthenticateRequest fill the challenge, and a fault has
            // already returned above, so the optional holds a value here.
            response.set_header("WWW-Authenticate", *verdict.challenge);
            response.set_content("401 authentication required\n", "text/plain");
            log(401, verdict.note);
            return;
        }
        // Set before the outcome is known, so 403, 404 and 500 answers from here on carry it as
        // well.
        response.set_header(kPrincipalHeader, verdict.user);
        if (!options.root) {
            if (request.path != "/") {
                response.status = 404;
                response.set_content("404 not found\n", "text/plain");
                log(404, verdict.user);
                return;
            }
            response.set_content(
                "Hello, " + verdict.user + ". You are authenticated in realm " + options.auth.realm + ".\n",
                "text/plain; charset=utf-8");
            log(200, verdict.user);
            return;
        }
        const PathLookup found = ResolveUnderRoot(*options.root, request.path);
        if (found.kind != PathLookup::Kind::File) {
            const bool forbidden = found.kind == PathLookup::Kind::Forbidden;
            response.status = forbidden ? 403 : 404;
            response.set_content(forbidden ? "403 outside the served folder\n" : "404 not found\n", "text/plain");
            log(response.status, verdict.user + ": " + found.reason);
            return;
        }
        std::ifstream in(found.file, std::ios::binary);
        std::ostringstream content;
        // The whole file is held in memory. For an empty file the insertion sets failbit on
        // content, not on in, so it still goes out as 200 with an empty body.
        if (in.is_open()) content << in.rdbuf();
        if (!in.is_open() || in.bad()) {
            response.status = 500;
            response.set_content("500 the file cannot be read\n", "text/plain");
            log(500, verdict.user + ": cannot read " + found.file.string());
            return;
        }
        response.set_content(content.str(), ContentType(found.file).c_str());
        log(200, verdict.user);
    });
}

}  // namespace zx8tool
