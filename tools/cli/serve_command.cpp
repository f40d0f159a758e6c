// zx8-host serve: the HTTP server, every request authenticated by the plug-in.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <thread>

#include "tools/cli/commands.h"
#include "tools/cli/plugin_loading.h"
#include "tools/cli/serve_runner.h"
#include "tools/cli/store_option.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/store/deferred_user_store.h"

namespace zx8tool {

namespace {

struct ServeCommandOptions {
    std::string store;
    std::string realm;
    std::string listen = "127.0.0.1:8080";
    std::string root;
    std::string storeReplies = "inline";
    EngineSettings engine;
    int nonceLifetime = 300;
    int storeTimeoutMs = 250;
    size_t storeConnections = 0;  // 0: one per worker thread, at most 16
};

int Serve(const Globals& globals, const ServeCommandOptions& options)
{
    CheckRealm(options.realm);
    ServeConfig config;
    try {
        config.listen = ParseListen(options.listen);
    } catch (const ListenError& e) {
        throw ToolError(kUsage, e.what());
    }
    if (!options.root.empty()) {
        std::error_code ec;
        config.root = std::filesystem::canonical(options.root, ec);
        if (ec || !std::filesystem::is_directory(*config.root, ec))
            throw ToolError(kUsage, "--root " + options.root + " is not a folder");
    }
    // One write per line and no lock: the system writes a line to a pipe or file
    // in one piece, so lines of the worker threads do not mix, and no worker
    // waits for another's line (std::cerr wrote each piece on its own, under a lock).
    auto log = [](const std::string& line) {
        const std::string text = "zx8-host serve: " + line + "\n";
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    };
    // Opened once, here, so that a wrong store fails now and not at the first request.
    StoreOpening opening;
    opening.busyTimeoutMs = options.storeTimeoutMs;
    // A worker that waits for a connection waits idle: by default each has its own, up to a small limit.
    const unsigned workers =
        options.engine.threads != 0 ? options.engine.threads : std::max(1u, std::thread::hardware_concurrency());
    opening.connections = options.storeConnections != 0 ? options.storeConnections : std::min(workers, 16u);
    opening.warn = [&log](const std::string& warning) { log("warning: " + warning); };
    std::shared_ptr<UserStore> store = OpenStore(options.store, opening);
    CheckStoreRealm(*store, options.realm);
    if (options.storeReplies == "deferred") store = std::make_shared<DeferredUserStore>(store);
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    config.store = store;
    config.realm = options.realm;
    config.engine = options.engine;
    config.nonceLifetimeSeconds = options.nonceLifetime;
    config.log = log;

    PrepareServerProcess();
    std::unique_ptr<ServeSession> session;
    try {
        session = std::make_unique<ServeSession>(*module, config);
    } catch (const ListenError& e) {
        throw ToolError(e.kind == ListenError::Kind::Unparsable ? kUsage : kNetworkError, e.what());
    } catch (const EngineError& e) {
        throw ToolError(kNetworkError, e.what());
    }
    std::cout << "serving realm \"" << options.realm << "\" on " << session->Url() << std::endl;
    const char* signal = WaitForStopSignal();
    session->Stop();
    log(std::string("stopped on ") + signal + "; " + std::to_string(session->RememberedNonces()) +
        " answered nonces remembered");
    return kOk;
}

}  // namespace

void AddServeCommand(CLI::App& app, const Globals& globals, Action& action)
{
    auto options = std::make_shared<ServeCommandOptions>();
    CLI::App* serve = app.add_subcommand("serve", "Serve HTTP, every request authenticated by a fresh authenticator");
    serve->add_option("--store", options->store, "The credential store: a file, or a postgresql:// URI")->required();
    serve->add_option("--realm", options->realm, "The realm; must be the store's")->required();
    serve
        ->add_option("--listen", options->listen,
                     "HOST:PORT to listen on (127.0.0.1:8080, [::1]:8080, localhost:8080); port 0 takes a free one")
        ->capture_default_str();
    serve->add_option("--root", options->root, "Serve the files of this folder (default: a built-in page)");
    serve->add_option("--threads", options->engine.threads, "Worker threads (default: one per core)");
    serve
        ->add_option("--idle-timeout", options->engine.idleTimeoutSeconds,
                     "Seconds a connection may stay silent before it is closed")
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
    serve->add_option("--nonce-lifetime", options->nonceLifetime, "Seconds a challenge's nonce can be answered")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400));
    serve
        ->add_option("--store-timeout", options->storeTimeoutMs,
                     "Milliseconds a lookup waits for a store another process holds locked, then 503")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
    serve
        ->add_option("--store-connections", options->storeConnections,
                     "Connections to a PostgreSQL store, shared by the worker threads (default: one per "
                     "thread, at most 16)")
        ->check(CLI::Range(1u, 1000u));
    serve->add_option("--store-replies", options->storeReplies, "When the store answers: inline or deferred")
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
    serve->callback(
        [&globals, &action, options] { action = [&globals, options] { return Serve(globals, *options); }; });
}

}  // namespace zx8tool
