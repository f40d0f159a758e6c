#pragma once
// The reference client: GET a URL; when the server answers with a ZX8
// challenge, answer it through a fresh client-side authenticator and ask again.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/client.h"
#include "host/module.h"
#include "tools/answer_thread.h"
#include "tools/preference_store.h"

namespace zx8tool {

// Asks the user for credentials; nothing cancels.
using Prompter = std::function<std::optional<zx8::host::Credentials>(const zx8::host::Prompt&)>;

struct ClientSettings {
    std::shared_ptr<PreferenceStore> preferences;    // holds the client GUID
    ReplyTiming promptTiming = ReplyTiming::Inline;  // deferred: the prompt answers from a thread of its own
    Prompter prompter;
};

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

FetchResult FetchWithZx8(const zx8::host::Module& module, const Url& url, const FetchOptions& options);

}  // namespace zx8tool
