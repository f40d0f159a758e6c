/*
 * Builds a server's shared parts from its options and keeps the process serving until a stop
 * signal. The constructor moves from checks through blocked signals to the store, the module and
 * the gate; the caller then binds with Listen and passes its stop callback to ServeUntilStopped.
 * That call waits in sigwait, runs Reload on each SIGHUP and returns after SIGINT or SIGTERM. The
 * log function, the event sinks and Reload share one event log, so a new format reaches them all.
 */
#include "tools/cli/server_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <thread>

#include "tools/auth/client_address.h"
#include "tools/cli/config_file.h"
#include "tools/cli/plugin_loading.h"
#include "tools/cli/store_option.h"
#include "tools/common/metrics.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/store/deferred_user_store.h"
#include "tools/store/postgres/postgres_store.h"

namespace zx8tool {

namespace {

// SIGTERM and SIGINT stop the server, SIGHUP reloads it.
sigset_t ServerSignals()
{
    // One set serves both the mask and the wait: a signal that is waited for but not blocked could
    // take its default action and end the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Blocks the server's signals in this thread and every thread started after it, for
// WaitForSignal; raises the descriptor limit and ignores SIGPIPE (a client
// that leaves during a file).
void PrepareServerProcess()
{
    const sigset_t signals = ServerSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a closed connection then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // As many descriptors as the hard limit allows: each connection holds one.
    rlimit limit{};
    // Raising the soft limit as far as the hard one needs no privilege. When either call fails,
    // the server goes on with the limit it has.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Waits for SIGTERM, SIGINT or SIGHUP; the one that came.
int WaitForSignal()
{
    const sigset_t signals = ServerSignals();
    int signal = 0;
    // A blocked signal stays pending, so one sent during start-up is still taken here. Several of
    // the same kind that arrive before the wait may count as one.
    sigwait(&signals, &signal);
    return signal;
}

// An empty path means no folder. canonical resolves links and fails on a path that does not exist,
// so a missing path and a plain file end in the same usage error.
std::optional<std::filesystem::path> RootFolder(const std::string& given)
{
    if (given.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::path root = std::filesystem::canonical(given, ec);
    if (ec || !std::filesystem::is_directory(root, ec)) throw ToolError(kUsage, "--root " + given + " is not a folder");
    return root;
}

// Every command name but rtsp-serve counts as HTTP.
Protocol ProtocolOf(const std::string& command) { return command == "rtsp-serve" ? Protocol::Rtsp : Protocol::Http; }

// Stops at the first word that is not a network, so a mistyped proxy ends the start-up instead of
// being dropped. A header name other than "forwarded" selects X-Forwarded-For, which suffices
// because the option admits just these two.
TrustedProxies TrustedProxiesOf(const ServerOptions& options)
{
    std::vector<ProxyNetwork> proxies;
    for (const std::string& text : options.trustedProxies) {
        const std::optional<ProxyNetwork> proxy = ParseProxyNetwork(text);
        if (!proxy) throw ToolError(kUsage, "--trusted-proxy " + text + " is not an address or ADDR/BITS");
        proxies.push_back(*proxy);
    }
    // Header names are compared as HTTP compares them, without regard to letter case.
    std::string name = options.forwardedHeader;
    // The parameter is an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool forwarded = name == "forwarded";
    return TrustedProxies(std::move(proxies), forwarded ? ForwardedHeader::Forwarded : ForwardedHeader::XForwardedFor);
}

}  // namespace

unsigned DefaultWorkers(const ServerOptions& options)
{
    // hardware_concurrency may answer 0 when the count is unknown; one worker is the least.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (!PostgresStore::IsUri(options.store)) return cores;
    // Each worker holds two descriptors (its event set and the library's): a sixth at
    // most of what the process may open (the hard limit, which it raises itself to)
    // goes to them, and the rest stays for connections, so that a low limit gives
    // fewer workers rather than a server that cannot start.
    unsigned workers = kDatabaseWorkers;
    rlimit limit{};
    // Two descriptors for each of a twelfth of the limit make the sixth. A hard limit of 4096
    // gives 341 workers holding 682 descriptors; from 12288 up the full 1024 fit. An unlimited or
    // unreadable limit leaves the number at 1024.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY)
        workers = static_cast<unsigned>(std::min<rlim_t>(workers, limit.rlim_max / 12));
    // The core count is the floor: with a hard limit of 60 the share is 5, but a machine with 8
    // cores still gets 8 workers.
    return std::max(cores, workers);
}

// Leaves threads as it was when the option is absent. Workers reads 0 as not asked for, so the
// caller starts the variable at 0 to get the default.
void AddWorkersOption(CLI::App& command, unsigned& threads)
{
    command.add_option("--threads", threads,
                       "Worker threads (default: one per core; with a PostgreSQL store up to " +
                           std::to_string(kDatabaseWorkers) + ", as the descriptor limit allows)");
}

// The options write into the fields of options when the command is parsed, so that object must
// live until then. Its defaults must be set before this call, because capture_default_str takes
// each value for the help text at this moment.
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
        .add_option("--max-used-nonces", options.maxUsedNonces,
                    "Answered nonces kept in memory within their lifetime (about 34 bytes each; a PostgreSQL "
                    "store keeps them in the database); past it logins get 503")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1024}, size_t{1} << 30));
    command
        .add_option("--store-timeout", options.storeTimeoutMs,
                    "Milliseconds a lookup waits for a store another process holds locked, then 503")
        ->capture_default_str()
        ->check(CLI::Range(0, 60000));
    // No default is captured: 0 stands for not given, and the range starting at 1 keeps that value
    // from being typed.
    command
        .add_option("--store-connections", options.storeConnections,
                    "Connections to a PostgreSQL store, shared by the worker threads (default: one per "
                    "thread, at most 16)")
        ->check(CLI::Range(1u, 1000u));
    // The empty group name hides the option from the help text; it is parsed all the same.
    command.add_option("--store-replies", options.storeReplies, "When the store answers: inline or deferred")
        ->capture_default_str()
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
    // For the farm benchmark's comparison: a PostgreSQL store's used-nonce records gathered, or one statement each.
    command.add_option("--nonce-records", options.nonceRecords, "gathered or one")
        ->capture_default_str()
        ->check(CLI::IsMember({"gathered", "one"}))
        ->group("");
    command
        .add_option("--trusted-proxy", options.trustedProxies,
                    "A proxy (ADDR or ADDR/BITS; repeatable, or several with commas) whose forwarding header "
                    "names the client")
        ->delimiter(',');
    command
        .add_option("--forwarded-header", options.forwardedHeader,
                    "The header the trusted proxies write: X-Forwarded-For or Forwarded")
        ->capture_default_str()
        ->check(CLI::IsMember({"X-Forwarded-For", "Forwarded"}, CLI::ignore_case));
    // Operating it: the settings file, the metrics, the log.
    AddConfigOptions(command, true);
    command
        .add_option("--metrics-listen", options.metricsListen,
                    "HOST:PORT to serve the metrics on, at /metrics (default: none); keep it on loopback")
        ->type_name("ADDR");
    command
        .add_option("--log-format", options.logFormat, "The log's lines: text (key=value) or json; SIGHUP rereads it")
        ->capture_default_str()
        ->check(CLI::IsMember({"text", "json"}));
    command.add_option("--tls-cert", options.tls.certificate,
                       "Serve over TLS with this PEM certificate (its chain after it); read again on SIGHUP");
    command.add_option("--tls-key", options.tls.key, "The PEM private key of --tls-cert");
    command.add_flag("--allow-cleartext", options.allowCleartext,
                     "Listen on an address other than loopback without TLS (the media and the sessions "
                     "ZX8 admits can then be read and taken over on the way)");
}

ServerProcess::ServerProcess(const Globals& globals, const ServerOptions& options, const std::string& command,
                             unsigned workers)
    : realm(options.realm),
      protocol(ProtocolOf(command)),
      events(std::make_shared<EventLog>(ParseLogFormat(options.logFormat), "zx8-host " + command)),
      args(globals.args),
      allowCleartext(options.allowCleartext)
{
    // The function holds its own share of the event log and no pointer to this object, so a copy
    // kept by another thread or by the store stays usable whatever happens to this object.
    log = [events = events, protocol = protocol](const std::string& line) {
        events->Write(MessageEvent(protocol, line));
    };
    CheckRealm(options.realm);
    listen = ParseListen(options.listen);
    root = RootFolder(options.root);
    if (options.tls.Given()) {
        tls = std::make_shared<ServerTls>(options.tls);
        log(tls->Describe());
    }
    PrepareServerProcess();

    StoreOpening opening;
    opening.busyTimeoutMs = options.storeTimeoutMs;
    // A worker that waits for a connection waits idle: by default each has its own, up to a small limit.
    opening.connections = options.storeConnections != 0 ? options.storeConnections : std::min(workers, 16u);
    // Lets OpenStore refuse a number the user asked for when the store is a file, while the
    // default computed above passes without complaint.
    opening.connectionsChosen = options.storeConnections != 0;
    opening.gatherNonceRecords = options.nonceRecords == "gathered";
    opening.warn = [log = log](const std::string& warning) { log("warning: " + warning); };
    std::shared_ptr<UserStore> store = OpenStore(options.store, opening);
    CheckStoreRealm(*store, options.realm);
    if (options.storeReplies == "deferred") store = std::make_shared<DeferredUserStore>(store);
    module = LoadPlugin(globals.plugin);

    GateSettings settings;
    settings.realm = options.realm;
    settings.store = std::move(store);
    settings.nonceLifetimeSeconds = options.nonceLifetime;
    settings.usedNonceLimit = options.maxUsedNonces;
    settings.facades = workers;
    settings.trustedProxies = TrustedProxiesOf(options);
    settings.protocol = protocol;
    if (!options.metricsListen.empty()) settings.metrics = &ProcessMetrics();  // counted only when served
    gate = std::make_shared<ServerGate>(*module, std::move(settings));
    if (!options.metricsListen.empty()) ServeMetrics(options.metricsListen);
    try {
        // The baseline Reload compares with. When this read fails it stays empty and the start-up
        // goes on.
        applied = SettingsNow(args);
    } catch (const ToolError&) {
        // Started without a command line of its own (a test's): nothing to read again on SIGHUP.
    }
}

// Call this once gate is set, since the samplers are made from it.
void ServerProcess::ServeMetrics(const std::string& address)
{
    // The registry is shared by the process and can outlive this gate. A strong reference in a
    // sampler would keep the gate alive past the module it depends on; with a weak one the sampler
    // reports 0 once the gate is gone.
    const std::weak_ptr<const ServerGate> weak = gate;
    ProcessMetrics().SetSampler("zx8_backoff_addresses", [weak] {
        const auto gate = weak.lock();
        return gate ? static_cast<double>(gate->AddressesUnderBackoff()) : 0.0;
    });
    ProcessMetrics().SetSampler("zx8_used_nonces_remembered", [weak] {
        const auto gate = weak.lock();
        return gate ? static_cast<double>(gate->RememberedNonces()) : 0.0;
    });
    // Made after both samplers are registered, so that the first request for the metrics finds
    // them.
    metrics = std::make_unique<MetricsEndpoint>(ParseListen(address), ProcessMetrics());
    if (!metrics->Loopback())
        log("warning: the metrics on " + metrics->Authority() +
            " are not on a loopback address; anyone who reaches it reads them, unauthenticated");
    log("metrics at http://" + metrics->Authority() + "/metrics");
}

// The returned sink owns a share of the event log, so it may be kept and called independently of
// this object.
EventSink ServerProcess::Events() const
{
    return [events = events](const LogEvent& event) { events->Write(event); };
}

// The socket is bound first and judged afterwards, because the loopback test is asked of the
// socket and not of the option's text. On refusal the unique_ptr releases it as the exception
// leaves. The backlog goes to the socket unchanged.
std::unique_ptr<ListenSocket> ServerProcess::Listen(int backlog) const
{
    auto socket = std::make_unique<ListenSocket>(listen, backlog);
    if (!socket->Loopback() && !tls) {
        const std::string why = socket->Authority() +
                                " is not a loopback address; ZX8 authenticates requests but does not encrypt them, "
                                "so the media and the sessions it admits could be read and taken over on the way";
        if (!allowCleartext) throw ToolError(kUsage, why + ": give --tls-cert and --tls-key, or --allow-cleartext");
        log("warning: " + why + " (--allow-cleartext)");
    }
    return socket;
}

void ServerProcess::ServeUntilStopped(const std::string& where, const std::function<void()>& stop,
                                      const std::function<void()>& reloaded) const
{
    // endl flushes, so a program that waits for this line through a pipe gets it before the thread
    // blocks.
    std::cout << "serving realm \"" << realm << "\" on " << where << std::endl;
    // Reload runs on this same thread between two waits, so reloads never overlap, and a SIGTERM
    // that comes during one stays pending until it has finished.
    int signal = 0;
    while ((signal = WaitForSignal()) == SIGHUP) Reload(reloaded);
    // The server is stopped before the last line is written, so the nonce count in it is taken
    // after the stop.
    stop();
    log(std::string("stopped on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + "; " +
        std::to_string(gate->RememberedNonces()) + " answered nonces remembered");
}

// Works in three stages: the settings, the added steps, the TLS files. Settings that cannot be
// read end the reload before the other two stages; a step or certificate that fails only adds its
// message to the log line, and the rest goes on. The method is const but updates applied, which is
// mutable and is used without a lock because only the constructor and the signal-waiting thread
// touch it.
void ServerProcess::Reload(const std::function<void()>& reloaded) const
{
    std::string done;
    try {
        const Settings now = SettingsNow(args);
        std::string later;
        for (const std::string& key : ChangedKeys(applied, now)) {
            // The one setting changed in place. Recording the new value in applied keeps the next
            // SIGHUP from reporting it again.
            if (key == "log-format") {
                events->SetFormat(ParseLogFormat(now.at(key)));
                applied[key] = now.at(key);
                done += (done.empty() ? "" : "; ") + key + " = " + now.at(key);
            } else {
                // applied keeps the old value here, so a key that waits for a restart is named
                // again at each SIGHUP until the restart, or until its value is changed back.
                later += (later.empty() ? "" : ", ") + key;
            }
        }
        if (done.empty()) done = "no setting that applies while running changed";
        if (!later.empty()) done += "; changed, applied at the next start: " + later;
    } catch (const ToolError& e) {
        log(std::string("warning: SIGHUP: the settings stay as they were: ") + e.what());
        return;
    }
    for (const auto& step : reloadSteps) {
        try {
            done += "; " + step();
        } catch (const std::exception& e) {
            done += std::string("; ") + e.what();
        }
    }
    if (tls) {
        // New handshakes get the new certificate; connections open now carry on.
        try {
            // The order matters: reloaded hands the server the new certificate, so it runs only
            // after the files were read. A ToolError from the read skips it, and the server is not
            // touched.
            tls->Reload();
            if (reloaded) reloaded();
            done += "; " + tls->Describe();
        } catch (const ToolError& e) {
            done += std::string("; ") + e.what() + "; the certificate in use is kept";
        }
    }
    log("SIGHUP: settings read again: " + done);
}

}  // namespace zx8tool
