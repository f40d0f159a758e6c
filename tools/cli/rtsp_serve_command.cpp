// zx8-host rtsp-serve: the RTSP server, each connection authenticated by the plug-in.

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>

#include "tools/cli/commands.h"
#include "tools/cli/plugin_loading.h"
#include "tools/cli/serve_runner.h"
#include "tools/cli/store_option.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/rtsp/rtsp_server.h"
#include "tools/store/deferred_user_store.h"

namespace zx8tool {

namespace {

struct RtspServeOptions {
    std::string store;
    std::string realm;
    std::string listen = "127.0.0.1:8554";
    std::string root;
    int sessionTimeout = 60;
    int threads = 4;
    int nonceLifetime = 300;
    int storeTimeoutMs = 250;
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
        settings.root = std::filesystem::canonical(options.root, ec);
        if (ec || !std::filesystem::is_directory(*settings.root, ec))
            throw ToolError(kUsage, "--root " + options.root + " is not a folder");
    }
    auto logMutex = std::make_shared<std::mutex>();
    auto log = [logMutex](const std::string& line) {
        std::lock_guard lock(*logMutex);
        std::cerr << "zx8-host rtsp-serve: " << line << std::endl;
    };
    // Opened once, here, as `serve` opens it, so that a wrong store fails now and not at the first request.
    StoreOpening opening;
    opening.busyTimeoutMs = options.storeTimeoutMs;
    opening.connections = static_cast<size_t>(std::min(options.threads, 16));  // a store server's: one per thread
    opening.warn = [log](const std::string& warning) { log("warning: " + warning); };
    // Signals are taken by this thread alone: every thread started from here on
    // (the deferred store's, the server's) blocks them.
    PrepareServerProcess();
    std::shared_ptr<UserStore> store = OpenStore(options.store, opening);
    CheckStoreRealm(*store, options.realm);
    if (options.storeReplies == "deferred") store = std::make_shared<DeferredUserStore>(store);
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    rtsp::GateSettings auth;
    auth.realm = options.realm;
    auth.store = store;
    auth.nonceLifetimeSeconds = options.nonceLifetime;
    settings.gate = std::make_shared<rtsp::Zx8Gate>(*module, auth);
    settings.log = log;

    rtsp::RtspServer server(settings);
    int bound = 0;
    try {
        bound = server.Start();
    } catch (const rtsp::RtspNetworkError& e) {
        throw ToolError(kNetworkError, e.what());
    }
    if (host.rfind("127.", 0) != 0)
        log("warning: " + host + " is not a loopback address; ZX8 authenticates players but does not encrypt");
    std::cout << "serving realm \"" << options.realm << "\" on rtsp://" << host << ":" << bound << "/test"
              << (settings.root ? " and the files of " + settings.root->string() : std::string()) << std::endl;
    const char* signal = WaitForStopSignal();
    server.Stop();
    log(std::string("stopped on ") + signal + "; " + std::to_string(settings.gate->RememberedNonces()) +
        " answered nonces remembered");
    return kOk;
}

}  // namespace

void AddRtspServeCommand(CLI::App& app, const Globals& globals, Action& action)
{
    auto options = std::make_shared<RtspServeOptions>();
    CLI::App* serve =
        app.add_subcommand("rtsp-serve", "Serve RTSP media, each connection authenticated through the plug-in");
    serve->add_option("--store", options->store, "The credential store: a file, or a postgresql:// URI")->required();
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
    serve->add_option("--nonce-lifetime", options->nonceLifetime, "Seconds a challenge's nonce can be answered")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400));
    serve
        ->add_option("--store-timeout", options->storeTimeoutMs,
                     "Milliseconds a lookup waits for a store another process holds locked, then 503")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
    serve->add_option("--store-replies", options->storeReplies, "When the store answers: inline or deferred")
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
    serve->callback(
        [&globals, &action, options] { action = [&globals, options] { return RtspServe(globals, *options); }; });
}

}  // namespace zx8tool
