/*
 * Joins a gate, a bound socket and an HTTP engine into one session that serves from construction
 * until Stop or destruction. Each request passes from the engine's callback to the handler, which
 * is built first because the engine calls into it.
 */
#include "tools/cli/serve_runner.h"

#include "tools/store/postgres/postgres_store.h"

namespace zx8tool {

namespace {

RequestHandlerSettings HandlerSettingsFor(const ServerGate& gate, const ServeConfig& config)
{
    RequestHandlerSettings settings;
    settings.root = config.root;
    settings.events = config.events;
    // The store's file and its journals are never served, whatever the root holds.
    if (!PostgresStore::IsUri(gate.StoreLocation())) settings.hidden = HiddenFiles::StoreFiles(gate.StoreLocation());
    return settings;
}

}  // namespace

ServeSession::ServeSession(const ServerGate& gate, ListenSocket& socket, const ServeConfig& config)
    : handler(gate, HandlerSettingsFor(gate, config)), url("http://" + socket.Authority() + "/")
{
    EngineSettings engineSettings = config.engine;
    // A log function already set on the engine's own settings wins over the session's.
    if (!engineSettings.log) engineSettings.log = config.log;
    engine =
        std::make_unique<HttpEngine>(engineSettings, [this](const HttpRequest& request) { return handler(request); });
    engine->Start(socket);
}

ServeSession::~ServeSession() { Stop(); }

void ServeSession::Stop()
{
    if (engine) engine->Stop();
}

}  // namespace zx8tool
