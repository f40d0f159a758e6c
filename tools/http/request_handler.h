#pragma once
// What `serve` answers to each request: the gate decides on its answer
// (ServerGate: the plug-in verifies it against the store, its nonce must be one
// of this server's, within its lifetime and not used before), and only then is
// the file or page served. A store that cannot answer gives 503, never 401.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tools/auth/principal_header.h"
#include "tools/auth/server_gate.h"
#include "tools/common/event_log.h"
#include "tools/http/file_response.h"
#include "tools/http/http_engine.h"

namespace zx8tool {

struct RequestHandlerSettings {
    std::optional<std::filesystem::path> root;  // none: the built-in page
    EventSink events;                           // one per request worth a line
    HiddenFiles hidden{};                       // never served, whatever the root holds (the store's files)
};

class RequestHandler {
public:
    // The gate must outlive the handler.
    RequestHandler(const ServerGate& gate, RequestHandlerSettings settings);

    HttpResponse operator()(const HttpRequest& request) const;

private:
    HttpResponse Handle(const HttpRequest& request) const;
    HttpResponse Refuse(const HttpRequest& request, GateDecision decision) const;
    HttpResponse Serve(const HttpRequest& request, const GateDecision& decision) const;
    void Log(const HttpRequest& request, int status, const GateDecision& decision, const std::string& reason) const;

    const ServerGate& gate;
    RequestHandlerSettings settings;
};

}  // namespace zx8tool
