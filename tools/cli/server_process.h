#pragma once
// What `serve` and `rtsp-serve` share, so that the two cannot drift apart: one
// block of options (the store, the realm, the address, the nonces) and one
// start-up sequence on them. The order holds for both protocols: the options are
// checked; the stop signals are blocked before any thread starts (the store's
// connections, the deferred store's thread, the protocol's own), so that only
// the waiting thread takes them; the store is opened once, so that a wrong one
// fails now and not at the first request; the plug-in is loaded and the gate
// made on them. The protocol then binds (Listen), serves, and ServeUntilStopped
// waits for SIGTERM or SIGINT, reloading on SIGHUP what can change while it runs.

#include <CLI/CLI.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/module.h"
#include "tools/auth/server_gate.h"
#include "tools/cli/commands.h"
#include "tools/cli/settings_reload.h"
#include "tools/common/event_log.h"
#include "tools/server/listen_address.h"
#include "tools/server/metrics_endpoint.h"
#include "tools/server/server_tls.h"

namespace zx8tool {

struct ServerOptions {
    // Each protocol's own defaults.
    ServerOptions(std::string listen, std::string storeReplies)
        : listen(std::move(listen)), storeReplies(std::move(storeReplies))
    {
    }

    std::string store;
    std::string realm;
    std::string listen;  // HOST:PORT (ParseListen)
    std::string root;
    int nonceLifetime = 300;
    // About 34 bytes each: 3 145 728 (some 105 MiB when full, as much as a million
    // took before) hold some 10 500 logins a second for 300 s.
    size_t maxUsedNonces = size_t{3} << 20;
    int storeTimeoutMs = 250;
    size_t storeConnections = 0;                      // 0: one per worker thread, at most 16
    std::string storeReplies;                         // inline or deferred
    std::string nonceRecords = "gathered";            // a PostgreSQL store's: gathered, or one (a statement each)
    std::vector<std::string> trustedProxies;          // ADDR or ADDR/BITS, each
    std::string forwardedHeader = "X-Forwarded-For";  // or Forwarded
    // Operating it: the metrics' own address (empty: none), the log's format.
    std::string metricsListen;
    std::string logFormat = "text";
    TlsFiles tls;                 // --tls-cert, --tls-key: none given, cleartext
    bool allowCleartext = false;  // listen off loopback without TLS
};

// Worker threads for an HTTP server when --threads is not given: one per core,
// and for a PostgreSQL store kDatabaseWorkers (fewer when the descriptor limit is
// low: a twelfth of the hard limit, never fewer than one per core). A worker waits through
// each round trip to the database; threads that wait cost little, and enough of
// them keep a distant database from bounding the rate.
inline constexpr unsigned kDatabaseWorkers = 1024;
unsigned DefaultWorkers(const ServerOptions& options);
// The workers an HTTP server starts: as many as --threads asked for, else DefaultWorkers.
inline unsigned Workers(const ServerOptions& options, unsigned asked)
{
    return asked != 0 ? asked : DefaultWorkers(options);
}
// An HTTP server's --threads option.
void AddWorkersOption(CLI::App& command, unsigned& threads);

// Adds the options every server takes to its subcommand; the defaults are the
// ones options holds (each protocol has its own port and store timing).
void AddServerOptions(CLI::App& command, ServerOptions& options, const std::string& rootHelp);

class ServerProcess {
public:
    using LogSink = std::function<void(const std::string&)>;

    // The sequence up to the gate; workers: the threads that will use the store.
    // Throws ToolError (or an error that carries its exit code).
    ServerProcess(const Globals& globals, const ServerOptions& options, const std::string& command, unsigned workers);
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Lines on standard error, from any thread, under the command's name.
    const LogSink& Log() const { return log; }
    // Events (one per request) into the same log, in its format.
    EventSink Events() const;
    // The --root folder, canonical; none when not given.
    const std::optional<std::filesystem::path>& Root() const { return root; }
    std::shared_ptr<const ServerGate> Gate() const { return gate; }
    // The certificate to present; none: the server speaks cleartext.
    const std::shared_ptr<ServerTls>& Tls() const { return tls; }

    // Binds the --listen address. Off loopback without TLS it refuses (ToolError,
    // kUsage) unless --allow-cleartext, and then warns. Throws ListenError.
    std::unique_ptr<ListenSocket> Listen(int backlog) const;
    // Says where it serves, waits for SIGTERM or SIGINT, stops the server and
    // says what stopped it. On SIGHUP it reads the settings again and applies
    // what can change while it runs (the log's format, then each reload step, then
    // the TLS files, calling reloaded for a server that must be handed the new
    // certificate), and logs what it did and what waits for a restart.
    void ServeUntilStopped(const std::string& where, const std::function<void()>& stop,
                           const std::function<void()>& reloaded = {}) const;
    // A step SIGHUP runs after the settings; it answers what it did, for the log,
    // and throws ToolError when it could not.
    void AddReloadStep(std::function<std::string()> step) { reloadSteps.push_back(std::move(step)); }

private:
    void ServeMetrics(const std::string& address);
    void Reload(const std::function<void()>& reloaded) const;

    std::string realm;
    Protocol protocol;
    std::shared_ptr<EventLog> events;
    ListenAddress listen;
    std::optional<std::filesystem::path> root;
    LogSink log;
    std::unique_ptr<zx8::host::Module> module;
    std::shared_ptr<const ServerGate> gate;  // after the module, which must outlive it
    std::unique_ptr<MetricsEndpoint> metrics;
    std::vector<std::string> args;  // the command line, read again with its file on SIGHUP
    mutable Settings applied;       // the settings as last applied
    std::vector<std::function<std::string()>> reloadSteps;
    std::shared_ptr<ServerTls> tls;
    bool allowCleartext = false;
};

}  // namespace zx8tool
