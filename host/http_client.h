#pragma once
// The reference client: GET a URL; when the server answers with a ZX8
// challenge, answer it through a fresh client-side authenticator and ask again.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/client_session.h"
#include "host/plugin_module.h"

namespace zx8host {

struct Url {
    std::string host;
    int port = 80;
    std::string path = "/";
};
// Only http:// URLs; throws std::invalid_argument with the reason.
Url ParseUrl(const std::string& text);

struct FetchOptions {
    ClientSettings client;
    std::optional<std::string> expectedRealm;       // refuse to answer a challenge for another realm
    std::function<void(const std::string&)> trace;  // the exchange, step by step
    int timeoutSeconds = 10;
};

struct FetchResult {
    enum class Outcome { Ok, Refused, NotZx8, RealmMismatch, Unanswered, HttpError, Unreachable };
    Outcome outcome = Outcome::Unreachable;
    int status = 0;
    std::string body;
    std::string principal;  // the server's principal header on success
    std::string message;    // what went wrong
};

FetchResult FetchWithZx8(const PluginModule& module, const Url& url, const FetchOptions& options);

}  // namespace zx8host
