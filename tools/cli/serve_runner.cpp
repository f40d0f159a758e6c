#include "tools/cli/serve_runner.h"

namespace zx8tool {

ServeSession::ServeSession(const ServerGate& gate, ListenSocket& socket, const ServeConfig& config)
    : handler(gate, RequestHandlerSettings{config.root, config.log}),
      url((config.engine.tls != nullptr ? "https://" : "http://") + socket.Authority() + "/")
{
    engine =
        std::make_unique<HttpEngine>(config.engine, [this](const HttpRequest& request) { return handler(request); });
    engine->Start(socket);
}

ServeSession::~ServeSession() { Stop(); }

void ServeSession::Stop()
{
    if (engine) engine->Stop();
}

}  // namespace zx8tool
