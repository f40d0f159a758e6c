#include "tools/cli/serve_runner.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "tools/auth/memory_used_nonces.h"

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

}  // namespace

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

const char* WaitForStopSignal()
{
    const sigset_t signals = StopSignals();
    int signal = 0;
    sigwait(&signals, &signal);
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

ServeSession::ServeSession(const zx8::host::Module& module, const ServeConfig& config)
    : nonces(std::make_shared<TimedNonces>(std::chrono::seconds(config.nonceLifetimeSeconds))),
      used(config.store->SharedUsedNonces())
{
    if (!used) used = std::make_shared<MemoryUsedNonces>();
    zx8::host::ServerOptions options;
    options.realm = config.realm;
    options.store = config.store;
    options.databaseId = config.store->Location();
    options.nonces = nonces;
    // A facade per engine thread: its pool of exchange slots then stays with one thread.
    const unsigned workers =
        config.engine.threads != 0 ? config.engine.threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<const zx8::host::Server*> lanes;
    for (unsigned i = 0; i < workers; ++i) {
        servers.push_back(std::make_unique<zx8::host::Server>(module, options));
        lanes.push_back(servers.back().get());
    }

    RequestHandlerSettings settings;
    settings.realm = config.realm;
    settings.root = config.root;
    settings.log = config.log;
    settings.moduleTellsNonce = module.TellsVerifiedNonce();
    handler = std::make_unique<RequestHandler>(lanes, *nonces, *used, backoff, settings);

    ListenSocket socket(config.listen, config.backlog);
    engine = std::make_unique<HttpEngine>(
        config.engine, [handler = handler.get()](const HttpRequest& request) { return (*handler)(request); });
    engine->Start(socket);
    url = "http://" + socket.Authority() + "/";
    port = socket.Port();
    if (!socket.Loopback() && config.log)
        config.log("warning: " + socket.Authority() +
                   " is not a loopback address; ZX8 authenticates requests but does not encrypt them");
}

ServeSession::~ServeSession() { Stop(); }

void ServeSession::Stop()
{
    if (engine) engine->Stop();
}

}  // namespace zx8tool
