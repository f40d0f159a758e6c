// zx8-host rtsp-serve: the RTSP server, each connection authenticated by the plug-in.

#include "tools/cli/commands.h"
#include "tools/cli/config_file.h"
#include "tools/cli/server_process.h"
#include "tools/rtsp/rtsp_server.h"

namespace zx8tool {

namespace {

// The first two values of server are the defaults this subcommand hands to the options it shares
// with serve. The other numbers are kept within range by the checks in AddRtspServeCommand.
struct RtspServeOptions {
    ServerOptions server{"127.0.0.1:8554", "deferred"};
    int sessionTimeout = 60;
    int threads = 4;
    int maxConnections = 1000;
    int maxPerAddress = 100;
    int challengeSeconds = 30;
};

// Sets up the shared server parts, copies the options into the RTSP settings, then listens and
// serves until told to stop.
int RtspServe(const Globals& globals, const RtspServeOptions& options)
{
    // The cast cannot meet a negative number, as --threads accepts 1 to 64 only. The process
    // object is declared first and so destroyed last, after the server that uses its gate and
    // logs.
    const ServerProcess process(globals, options.server, "rtsp-serve", static_cast<unsigned>(options.threads));
    rtsp::RtspServeSettings settings;
    settings.root = process.Root();
    settings.sessionTimeoutSeconds = options.sessionTimeout;
    settings.threads = options.threads;
    settings.limits.maxConnections = options.maxConnections;
    settings.limits.maxPerAddress = options.maxPerAddress;
    settings.challengeSeconds = options.challengeSeconds;
    settings.gate = process.Gate();
    settings.log = process.Log();
    settings.events = process.Events();
    rtsp::RtspServer server(settings);
    // Opened only after the server has been set up, so no player can connect before there is
    // something to answer it.
    const std::unique_ptr<ListenSocket> socket = process.Listen(rtsp::kRtspBacklog);
    server.Start(*socket);
    // The URL is taken from the socket, so it shows the address really listened on. The folder is
    // named only when a root is set, which also guards the dereference. The lambda refers to the
    // local server, so it must not be called after this function returns.
    process.ServeUntilStopped("rtsp://" + socket->Authority() + "/test" +
                                  (settings.root ? " and the files of " + settings.root->string() : ""),
                              [&server] { server.Stop(); });
    return kOk;
}

}  // namespace

// The values are range-checked while parsing, so RtspServe can use them without checks of its own.
void AddRtspServeCommand(CLI::App& app, const Globals& globals, Action& action)
{
    auto options = std::make_shared<RtspServeOptions>();
    CLI::App* serve =
        app.add_subcommand("rtsp-serve", "Serve RTSP media, each connection authenticated through the plug-in");
    AddServerOptions(*serve, options->server, "Also serve the media files of this folder (decoded, sent as JPEG)");
    serve
        ->add_option("--session-timeout", options->sessionTimeout,
                     "Seconds a session lives without a request from its player")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    serve->add_option("--threads", options->threads, "Threads that handle the players' connections")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    serve->add_option("--max-connections", options->maxConnections, "Connections at once, in all")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    serve->add_option("--max-per-address", options->maxPerAddress, "Connections at once from one address")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    serve
        ->add_option("--challenge-timeout", options->challengeSeconds,
                     "Seconds a connection not yet authenticated has for each complete request")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    // When PrintConfigIfAsked returns true the action ends with kOk and no server is started. The
    // subcommand is held as a plain pointer owned by app, so app must still exist when the action
    // runs.
    serve->callback([serve, &globals, &action, options] {
        action = [serve, &globals, options] { return PrintConfigIfAsked(*serve) ? kOk : RtspServe(globals, *options); };
    });
}

}  // namespace zx8tool
