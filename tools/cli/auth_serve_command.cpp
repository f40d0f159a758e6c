// zx8-host auth-serve: the authentication endpoint for a web server in front
// (docs/web-server-front.md), on the HTTP engine and the gate `serve` uses.

#include <memory>
#include <thread>

#include "tools/cli/commands.h"
#include "tools/cli/server_process.h"
#include "tools/common/tool_error.h"
#include "tools/http/auth_endpoint.h"
#include "tools/http/http_engine.h"

namespace zx8tool {

namespace {

struct AuthServeOptions {
    ServerOptions server{"127.0.0.1:8090", "inline"};
    EngineSettings engine;
};

int AuthServe(const Globals& globals, const AuthServeOptions& options)
{
    // AddServerOptions puts --root on this command as well, so a given folder is refused here
    // instead of being silently ignored.
    if (!options.server.root.empty())
        throw ToolError(kUsage, "--root: auth-serve serves no files; the web server in front does");
    // Worked out once, because the process and the engine below must be given the same number.
    const unsigned workers = Workers(options.server, options.engine.threads);
    const ServerProcess process(globals, options.server, "auth-serve", workers);
    if (options.server.trustedProxies.empty())
        process.Log()("no --trusted-proxy: failed logins are counted against the address each request comes from");
    const AuthEndpoint endpoint(*process.Gate(), process.Events());
    // A copy, since the parsed options are const and the engine needs the worker count, TLS and
    // log of this run.
    EngineSettings engine = options.engine;
    engine.threads = workers;
    engine.tls = process.Tls().get();
    engine.log = process.Log();
    // The handler holds endpoint by reference; endpoint is declared before server and so outlives
    // it.
    HttpEngine server(engine, [&endpoint](const HttpRequest& request) { return endpoint(request); });
    const std::unique_ptr<ListenSocket> socket = process.Listen(4096);
    const std::string url = std::string(engine.tls != nullptr ? "https://" : "http://") + socket->Authority() + "/";
    server.Start(*socket);
    process.ServeUntilStopped(url, [&server] { server.Stop(); });
    return kOk;
}

}  // namespace

void AddAuthServeCommand(CLI::App& app, const Globals& globals, Action& action)
{
    // Shared, because parsing writes into these options after this function has returned and the
    // action reads them later still.
    auto options = std::make_shared<AuthServeOptions>();
    CLI::App* command = app.add_subcommand(
        "auth-serve",
        "Answer a web server in front whether each request it serves is authenticated (nginx auth_request)");
    AddServerOptions(*command, options->server, "Not taken: the web server in front serves the files");
    AddWorkersOption(*command, options->engine.threads);
    // Two steps: parsing runs the callback, which only stores the action. Both hold globals by
    // reference, so it must outlive the action's run.
    command->callback(
        [&globals, &action, options] { action = [&globals, options] { return AuthServe(globals, *options); }; });
}

}  // namespace zx8tool
