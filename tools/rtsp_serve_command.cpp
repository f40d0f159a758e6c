// zx8-host rtsp-serve: the RTSP server, each connection authenticated by the plug-in.

#include <signal.h>

#include <iostream>
#include <memory>
#include <mutex>

#include "commands.h"
#include "rtsp_server.h"
#include "tool_support.h"

namespace zx8tool {

namespace {

// Checks the command line's values, loads the plug-in and runs an RTSP server until SIGINT or
// SIGTERM. AddRtspServeCommand ties the options to these fields and leaves behind an action that
// calls RtspServe with them. RtspServe puts the checks first: realm, address, folder and store are
// looked at before the plug-in is loaded, and the port is bound last. The calling thread then
// waits for a signal, stops the server and returns.
struct RtspServeOptions {
    std::string store;
    std::string realm;
    std::string listen = "127.0.0.1:8554";
    std::string root;
    int sessionTimeout = 60;
    int threads = 4;
    std::string storeReplies = "deferred";
};

std::pair<std::string, int> SplitRtspListen(const std::string& listen)
{
    const size_t colon = listen.rfind(':');
    const std::string port = colon == std::string::npos ? "" : listen.substr(colon + 1);
    if (colon == 0 || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        throw ToolError(kUsage, "--listen wants ADDRESS:PORT, for example 127.0.0.1:8554, not " + listen);
    return {listen.substr(0, colon), std::stoi(port)};
}

int RtspServe(const Globals& globals, const RtspServeOptions& options)
{
    CheckRealm(options.realm);
    const auto [host, port] = SplitRtspListen(options.listen);
    rtsp::RtspServeSettings settings;
    settings.host = host;
    settings.port = port;
    settings.sessionTimeoutSeconds = options.sessionTimeout;
    settings.threads = options.threads;
    if (!options.root.empty()) {
        std::error_code ec;
        // The error_code forms keep a missing folder from throwing a filesystem_error, so it ends
        // in the usage error below.
        settings.root = std::filesystem::canonical(options.root, ec);
        if (ec || !std::filesystem::is_directory(*settings.root, ec))
            throw ToolError(kUsage, "--root " + options.root + " is not a folder");
    }
    // The store is checked once here, so that a wrong file fails now and not at the first request.
    CheckStoreRealm(*OpenStore(options.store), options.realm);
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    // Shared ownership keeps the mutex alive as long as any copy of the logger. The copies in the
    // gate's error sink and in the server's settings lock the same one, so their lines do not mix.
    auto logMutex = std::make_shared<std::mutex>();
    auto log = [logMutex](const std::string& line) {
        std::lock_guard lock(*logMutex);
        std::cerr << "zx8-host rtsp-serve: " << line << std::endl;
    };
    rtsp::GateSettings auth;
    auth.realm = options.realm;
    auth.store = std::filesystem::absolute(options.store);
    auth.storeTiming = TimingOf(options.storeReplies);
    auth.nonces = std::make_shared<NonceLedger>();
    auth.errors = [log](const std::string& message) { log("store: " + message); };
    settings.gate = std::make_shared<rtsp::Zx8Gate>(*module, auth);
    settings.log = log;

    // Signals are taken by this thread alone; the server's threads block them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits its creator's mask, so this must come before the server is made. Left
    // unblocked, a signal's default action would end the process without reaching Stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    rtsp::RtspServer server(settings);
    int bound = 0;
    try {
        bound = server.Start();
    } catch (const rtsp::RtspNetworkError& e) {
        throw ToolError(kNetworkError, e.what());
    }
    if (host.rfind("127.", 0) != 0)
        log("warning: " + host + " is not a loopback address; ZX8 authenticates players but does not encrypt");
    // Prints the port that Start returned, since the one asked for may be 0.
    std::cout << "serving realm \"" << options.realm << "\" on rtsp://" << host << ":" << bound << "/test"
              << (settings.root ? " and the files of " + settings.root->string() : std::string()) << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    log("stopped");
    return kOk;
}

}  // namespace

void AddRtspServeCommand(CLI::App& app, const Globals& globals, Action& action)
{
    // The parser fills these fields after this function has returned, so the callback and the
    // action each hold the pointer to keep them alive.
    auto options = std::make_shared<RtspServeOptions>();
    CLI::App* serve =
        app.add_subcommand("rtsp-serve", "Serve RTSP media, each connection authenticated through the plug-in");
    serve->add_option("--store", options->store, "The credential store file")->required();
    serve->add_option("--realm", options->realm, "The realm; must be the store's")->required();
    serve->add_option("--listen", options->listen, "ADDRESS:PORT to listen on; port 0 takes a free one")
        ->capture_default_str();
    serve->add_option("--root", options->root, "Also serve the media files of this folder (decoded, sent as JPEG)");
    serve
        ->add_option("--session-timeout", options->sessionTimeout,
                     "Seconds a session lives without a request from its player")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    serve->add_option("--threads", options->threads, "Threads that handle the players' connections")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    serve->add_option("--store-replies", options->storeReplies, "When the store answers: inline or deferred")
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
    serve->callback(
        [&globals, &action, options] { action = [&globals, options] { return RtspServe(globals, *options); }; });
}

}  // namespace zx8tool
