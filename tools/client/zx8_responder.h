#pragma once
// The client side of the scheme, for every protocol: given the WWW-Authenticate
// values of a 401, find the ZX8 challenge, check its realm, and answer it through
// the plug-in (the kit's client facade) with the prompter's credentials. HTTP
// (`get`) and RTSP (`play`) only carry the values and the answer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/module.h"
#include "host/preferences.h"
#include "tools/client/client_outcome.h"
#include "tools/client/client_prompt.h"
#include "tools/store/answer_thread.h"

namespace zx8tool {

struct ResponderSettings {
    std::shared_ptr<zx8::host::Preferences> preferences;  // holds the client GUID
    Prompter prompter;
    ReplyTiming timing = ReplyTiming::Inline;       // Deferred: the prompt answers from a thread of its own
    std::optional<std::string> expectedRealm;       // refuse to answer a challenge for another realm
    std::function<void(const std::string&)> trace;  // the ZX8 steps, for -v
};

struct Response {
    std::string authorization;  // the Authorization value; empty when there is none, end says why
    ClientEnd end;              // NotZx8, RealmMismatch or Unanswered when there is no answer
};

// Safe to use from several threads at once; the module must outlive it.
class Zx8Responder {
public:
    Zx8Responder(const zx8::host::Module& module, ResponderSettings settings);

    // Every WWW-Authenticate value of one 401, in order.
    Response Answer(const std::vector<std::string>& challenges) const;

private:
    const zx8::host::Module& module;
    ResponderSettings settings;
};

}  // namespace zx8tool
