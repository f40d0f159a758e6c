// zx8-host serve: the HTTP server, every request authenticated by the plug-in.

#include <thread>

#include "tools/cli/commands.h"
#include "tools/cli/config_file.h"
#include "tools/cli/serve_runner.h"
#include "tools/cli/server_process.h"

namespace zx8tool {

namespace {

// engine keeps the defaults of EngineSettings for whatever the command line does not set.
struct ServeCommandOptions {
    ServerOptions server{"127.0.0.1:8080", "inline"};
    EngineSettings engine;
};

// Builds the shared server parts, then the configuration, the socket and the session on top of
// them, and serves until stopped.
int Serve(const Globals& globals, const ServeCommandOptions& options)
{
    // Worked out once and used for both the process and the engine, so that the two agree on the
    // number of threads.
    const unsigned workers = Workers(options.server, options.engine.threads);
    const ServerProcess process(globals, options.server, "serve", workers);
    ServeConfig config;
    config.root = process.Root();
    // Must come before the lines that set engine.threads and engine.tls, since copying the whole
    // struct afterwards would overwrite them.
    config.engine = options.engine;
    config.engine.threads = workers;
    config.events = process.Events();
    // A plain pointer that does not own the TLS object, so process must outlive the session. Being
    // declared earlier, it does.
    config.engine.tls = process.Tls().get();
    config.log = process.Log();
    const std::unique_ptr<ListenSocket> socket = process.Listen(kHttpBacklog);
    // Takes the gate and the socket by dereferencing their pointers, so both must exist by now. As
    // the last one declared, the session is destroyed before the socket and process.
    ServeSession session(*process.Gate(), *socket, config);
    process.ServeUntilStopped(session.Url(), [&session] { session.Stop(); });
    return kOk;
}

}  // namespace

// The parser writes straight into options->engine, so an option left out keeps the engine's own
// default, which is also the one shown in the help.
void AddServeCommand(CLI::App& app, const Globals& globals, Action& action)
{
    auto options = std::make_shared<ServeCommandOptions>();
    CLI::App* serve = app.add_subcommand("serve", "Serve HTTP, every request authenticated by a fresh authenticator");
    AddServerOptions(*serve, options->server, "Serve the files of this folder (default: a built-in page)");
    AddWorkersOption(*serve, options->engine.threads);
    serve
        ->add_option("--idle-timeout", options->engine.idleTimeoutSeconds,
                     "Seconds a connection may stay silent before it is closed")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    serve
        ->add_option("--request-timeout", options->engine.requestTimeoutSeconds,
                     "Seconds a request may take to arrive whole, from the connection's opening or the last answer")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    serve->add_option("--max-connections", options->engine.maxConnections, "Connections at once, in all")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1000000u));
    serve
        ->add_option("--max-per-address", options->engine.maxConnectionsPerAddress,
                     "Connections at once from one client address")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1000000u));
    // The action is only stored while parsing. When run, it either prints the configuration and
    // ends with kOk, or serves.
    serve->callback([serve, &globals, &action, options] {
        action = [serve, &globals, options] { return PrintConfigIfAsked(*serve) ? kOk : Serve(globals, *options); };
    });
}

}  // namespace zx8tool
