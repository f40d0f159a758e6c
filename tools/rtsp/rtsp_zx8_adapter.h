#pragma once
// Where the RTSP player meets the host kit: one client-side answer to a
// challenge, on the kit's client facade. (The server side is `serve`'s own
// gate, tools/auth/server_gate.h.) Everything else in the player speaks in
// these small results.

#include <memory>
#include <string>

#include "host/client.h"
#include "host/module.h"
#include "tools/client/client_prompt.h"
#include "tools/client/preference_store.h"

namespace zx8tool::rtsp {

struct AnswererSettings {
    std::shared_ptr<PreferenceStore> preferences;  // holds the client GUID
    Prompter prompter;
};

struct ClientReply {
    std::string authorization;  // empty: no answer (see note)
    bool cancelled = false;     // no credentials were given
    std::string note;
};

// The client side: answers one ZX8 challenge with the prompter's credentials.
class Zx8Answerer {
public:
    Zx8Answerer(const zx8::host::Module& module, AnswererSettings settings);
    ClientReply Answer(const std::string& challenge) const;

private:
    const zx8::host::Module& module;
    AnswererSettings settings;
};

// Whether a WWW-Authenticate or Authorization value is of the ZX8 scheme.
bool IsZx8Value(const std::string& value);
// The realm named by a ZX8 challenge, empty when it names none.
std::string RealmOf(const std::string& challenge);

}  // namespace zx8tool::rtsp
