#include "tools/cli/server_process.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <mutex>

#include "tools/cli/plugin_loading.h"
#include "tools/cli/store_option.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/store/deferred_user_store.h"

namespace zx8tool {

namespace {

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Blocks SIGTERM and SIGINT in this thread and every thread started after it, for
// WaitForStopSignal; raises the descriptor limit and ignores SIGPIPE (a client
// that leaves during a file).
void PrepareServerProcess()
{
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // As many descriptors as the hard limit allows: each connection holds one.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Waits for SIGTERM or SIGINT; the name of the one that came.
const char* WaitForStopSignal()
{
    const sigset_t signals = StopSignals();
    int signal = 0;
    sigwait(&signals, &signal);
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

std::optional<std::filesystem::path> RootFolder(const std::string& given)
{
    if (given.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::path root = std::filesystem::canonical(given, ec);
    if (ec || !std::filesystem::is_directory(root, ec)) throw ToolError(kUsage, "--root " + given + " is not a folder");
    return root;
}

ServerProcess::LogSink LogUnder(const std::string& command)
{
    auto mutex = std::make_shared<std::mutex>();
    return [mutex, prefix = "zx8-host " + command + ": "](const std::string& line) {
        std::lock_guard lock(*mutex);
        std::cerr << prefix << line << std::endl;
    };
}

}  // namespace

void AddServerOptions(CLI::App& command, ServerOptions& options, const std::string& rootHelp)
{
    command.add_option("--store", options.store, "The credential store: a file, or a postgresql:// URI")->required();
    command.add_option("--realm", options.realm, "The realm; must be the store's")->required();
    command
        .add_option("--listen", options.listen,
                    "HOST:PORT to listen on (127.0.0.1:PORT, [::1]:PORT, localhost:PORT); port 0 takes a free one")
        ->capture_default_str();
    command.add_option("--root", options.root, rootHelp);
    command
        .add_option("--nonce-lifetime", options.nonceLifetime,
                    "Seconds a challenge's nonce can be answered, and at most one more (its time is a whole second)")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400));
    command
        .add_option("--store-timeout", options.storeTimeoutMs,
                    "Milliseconds a lookup waits for a store another process holds locked, then 503")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
    command
        .add_option("--store-connections", options.storeConnections,
                    "Connections to a PostgreSQL store, shared by the worker threads (default: one per "
                    "thread, at most 16)")
        ->check(CLI::Range(1u, 1000u));
    command.add_option("--store-replies", options.storeReplies, "When the store answers: inline or deferred")
        ->capture_default_str()
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
}

ServerProcess::ServerProcess(const Globals& globals, const ServerOptions& options, const std::string& command,
                             unsigned workers)
    : realm(options.realm), log(LogUnder(command))
{
    CheckRealm(options.realm);
    listen = ParseListen(options.listen);
    root = RootFolder(options.root);
    PrepareServerProcess();

    StoreOpening opening;
    opening.busyTimeoutMs = options.storeTimeoutMs;
    // A worker that waits for a connection waits idle: by default each has its own, up to a small limit.
    opening.connections = options.storeConnections != 0 ? options.storeConnections : std::min(workers, 16u);
    opening.connectionsChosen = options.storeConnections != 0;
    opening.warn = [log = log](const std::string& warning) { log("warning: " + warning); };
    std::shared_ptr<UserStore> store = OpenStore(options.store, opening);
    CheckStoreRealm(*store, options.realm);
    if (options.storeReplies == "deferred") store = std::make_shared<DeferredUserStore>(store);
    module = LoadPlugin(globals.plugin);

    GateSettings settings;
    settings.realm = options.realm;
    settings.store = std::move(store);
    settings.nonceLifetimeSeconds = options.nonceLifetime;
    gate = std::make_shared<ServerGate>(*module, std::move(settings));
}

std::unique_ptr<ListenSocket> ServerProcess::Listen(int backlog) const
{
    auto socket = std::make_unique<ListenSocket>(listen, backlog);
    if (!socket->Loopback())
        log("warning: " + socket->Authority() +
            " is not a loopback address; ZX8 authenticates requests but does not encrypt them");
    return socket;
}

void ServerProcess::ServeUntilStopped(const std::string& where, const std::function<void()>& stop) const
{
    std::cout << "serving realm \"" << realm << "\" on " << where << std::endl;
    const char* signal = WaitForStopSignal();
    stop();
    log(std::string("stopped on ") + signal + "; " + std::to_string(gate->RememberedNonces()) +
        " answered nonces remembered");
}

}  // namespace zx8tool
