// zx8-host serve: the HTTP server, every request authenticated by the plug-in.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "commands.h"
#include "tool_support.h"
#include "tools/http_server.h"

namespace zx8tool {

namespace {

// Runs an HTTP server until a signal arrives or the server ends by itself. AddServeCommand lets
// the parser fill these options and stores an action that calls Serve. Serve checks the values and
// the store, loads the plug-in, blocks the stop signals and binds; only then does it start a
// second thread, which waits for a signal while the calling thread runs the server. The two
// threads meet through the signalled flag and the join at the end.
struct ServeCommandOptions {
    std::string store;
    std::string realm;
    std::string listen = "127.0.0.1:8080";
    std::string root;
    std::string storeReplies = "deferred";
};

std::pair<std::string, int> SplitListen(const std::string& listen)
{
    const size_t colon = listen.rfind(':');
    const std::string port = colon == std::string::npos ? "" : listen.substr(colon + 1);
    // Each test guards the next: only one to five digits reach std::stoi, so it cannot throw.
    // 99999 converts and is then refused as over 65535, while 0 passes and asks for a free port.
    if (colon == 0 || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        throw ToolError(kUsage, "--listen wants ADDRESS:PORT, for example 127.0.0.1:8080, not " + listen);
    return {listen.substr(0, colon), std::stoi(port)};
}

int Serve(const Globals& globals, const ServeCommandOptions& options)
{
    CheckRealm(options.realm);
    const auto [host, port] = SplitListen(options.listen);
    std::optional<std::filesystem::path> root;
    if (!options.root.empty()) {
        std::error_code ec;
        root = std::filesystem::canonical(options.root, ec);
        if (ec || !std::filesystem::is_directory(*root, ec))
            throw ToolError(kUsage, "--root " + options.root + " is not a folder");
    }
    // The store is checked once here, so that a wrong file fails now and not at the first request.
    CheckStoreRealm(*OpenStore(options.store), options.realm);
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    // A plain local is enough, though copies of the logger refer to it: the settings and the
    // server that take them are declared later and so destroyed first.
    std::mutex logMutex;
    auto log = [&logMutex](const std::string& line) {
        std::lock_guard lock(logMutex);
        std::cerr << "zx8-host serve: " << line << std::endl;
    };
    ServeOptions serve;
    serve.host = host;
    serve.port = port;
    serve.root = root;
    serve.auth.realm = options.realm;
    serve.auth.store = std::filesystem::absolute(options.store);
    serve.auth.storeTiming = TimingOf(options.storeReplies);
    serve.auth.nonces = std::make_shared<NonceLedger>();
    serve.auth.errors = [log](const std::string& message) { log("store: " + message); };
    serve.log = log;

    // Signals are taken by one thread that stops the server; every other thread blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    HttpServer server(*module, serve);
    int bound = 0;
    try {
        // Runs before the stopper thread exists: leaving by an exception while that thread was
        // joinable would end the process through std::terminate.
        bound = server.Bind();
    } catch (const NetworkError& e) {
        throw ToolError(kNetworkError, e.what());
    }
    if (host.rfind("127.", 0) != 0)
        log("warning: " + host + " is not a loopback address; ZX8 authenticates requests but does not encrypt them");
    std::cout << "serving realm \"" << options.realm << "\" on http://" << host << ":" << bound << "/" << std::endl;

    std::atomic<bool> signalled{false};
    std::thread stopper([&server, &signalled, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Set before Stop, so that once Stop has made Run return, the main thread sees the flag
        // and sends no SIGTERM of its own.
        signalled = true;
        server.Stop();
    });
    server.Run();
    // Run also ends without a signal when the listening socket fails; wake the stopper
    // then. A signal sent twice stays pending, blocked, and does nothing.
    if (!signalled) ::kill(::getpid(), SIGTERM);
    // The stopper refers to the server and the flag, both locals here, so it must have ended
    // before they are destroyed.
    stopper.join();
    log("stopped");
    return kOk;
}

}  // namespace

void AddServeCommand(CLI::App& app, const Globals& globals, Action& action)
{
    // Shared because parsing and the action both happen after this function has returned; a plain
    // local would be gone by then.
    auto options = std::make_shared<ServeCommandOptions>();
    CLI::App* serve = app.add_subcommand("serve", "Serve HTTP, every request authenticated by a fresh authenticator");
    serve->add_option("--store", options->store, "The credential store file")->required();
    serve->add_option("--realm", options->realm, "The realm; must be the store's")->required();
    serve->add_option("--listen", options->listen, "ADDRESS:PORT to listen on; port 0 takes a free one")
        ->capture_default_str();
    serve->add_option("--root", options->root, "Serve the files of this folder (default: a built-in page)");
    serve->add_option("--store-replies", options->storeReplies, "When the store answers: inline or deferred")
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
    serve->callback(
        [&globals, &action, options] { action = [&globals, options] { return Serve(globals, *options); }; });
}

}  // namespace zx8tool
