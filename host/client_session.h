#pragma once
// One client-side answer to a server's challenge: a fresh authenticator reads
// the challenge from the response headers, asks the prompter for credentials
// and writes the Authorization header onto the request.

#include <memory>
#include <string>

#include "host/host_request.h"
#include "host/plugin_module.h"
#include "host/preference_store.h"
#include "host/replies.h"
#include "host/work_queue.h"

namespace zx8host {

struct ClientSettings {
    std::shared_ptr<PreferenceStore> preferences;  // holds the client GUID
    ReplyTiming promptTiming = ReplyTiming::Inline;
    Prompter prompter;
};

struct ClientAnswer {
    zx8::Result status = zx8::E_FAIL;  // what ended the exchange (ChallengeDone's status)
    std::string authorization;         // the header the plug-in wrote; empty when none
    int prompts = 0;
    std::string note;  // why there is no answer
};

// Throws PluginError when the module makes no authenticator.
ClientAnswer AnswerChallenge(const PluginModule& module, const ClientSettings& settings,
                             const HeaderList& responseHeaders);

}  // namespace zx8host
