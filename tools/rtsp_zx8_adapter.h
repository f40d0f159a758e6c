#pragma once
// The only place where the RTSP parts meet the host kit: one server-side check
// of an Authorization value, and one client-side answer to a challenge, on the
// kit's server and client facades. Everything else in rtsp_* speaks in these
// small results.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/module.h"
#include "host/server.h"
#include "tools/http_client.h"
#include "tools/nonce_ledger.h"
#include "tools/sqlite_credential_store.h"

namespace zx8tool::rtsp {

struct GateVerdict {
    enum class Kind { Accepted, Challenged, Fault };
    Kind kind = Kind::Fault;
    std::string user;       // Accepted: the principal
    std::string challenge;  // Challenged: the WWW-Authenticate value to send
    std::string note;       // why it was challenged, or what failed, for the log
};

struct GateSettings {
    std::string realm;
    std::filesystem::path store;  // the SQLite store, as `serve` uses it
    ReplyTiming storeTiming = ReplyTiming::Deferred;
    std::shared_ptr<NonceLedger> nonces;  // required: nonces are single-use through it
    ErrorSink errors;                     // store failures, for the operator's log
};

// The server side: verifies answers against the store, issues challenges.
// Safe to use from several threads at once; the module must outlive it.
class Zx8Gate {
public:
    Zx8Gate(const zx8::host::Module& module, GateSettings settings);

    // One Authorization value (none: the request carried none) -> a verdict.
    // A store that cannot answer or a plug-in that misbehaves is a Fault, never a challenge.
    GateVerdict Check(const std::optional<std::string>& authorization) const;

private:
    std::shared_ptr<NonceLedger> nonces;
    std::unique_ptr<zx8::host::Server> server;
};

struct ClientReply {
    std::string authorization;  // empty: no answer (see note)
    bool cancelled = false;     // no credentials were given
    std::string note;
};

// The client side: answers one ZX8 challenge with the prompter's credentials.
class Zx8Answerer {
public:
    Zx8Answerer(const zx8::host::Module& module, ClientSettings settings);
    ClientReply Answer(const std::string& challenge) const;

private:
    const zx8::host::Module& module;
    ClientSettings settings;
};

// Whether a WWW-Authenticate or Authorization value is of the ZX8 scheme.
bool IsZx8Value(const std::string& value);
// The realm named by a ZX8 challenge, empty when it names none.
std::string RealmOf(const std::string& challenge);

}  // namespace zx8tool::rtsp
