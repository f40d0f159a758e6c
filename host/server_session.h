#pragma once
// One server-side authentication, start to end: a fresh authenticator object
// from the module (an object's verdict carries over between its exchanges, so
// one object never serves two requests), set up with the realm and the store,
// asked to authenticate the request's headers.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/store_object.h"
#include "host/host_request.h"
#include "host/nonce_ledger.h"
#include "host/plugin_module.h"
#include "host/work_queue.h"

namespace zx8host {

struct ServerSettings {
    std::string realm;
    std::filesystem::path store;
    ReplyTiming storeTiming = ReplyTiming::Deferred;
    std::shared_ptr<NonceLedger> nonces;  // none: nonces are not checked
    ErrorSink errors;
};

struct ServerVerdict {
    bool authorized = false;
    std::string user;                      // the principal's name when authorized
    std::optional<std::string> challenge;  // the WWW-Authenticate value to send
    std::string note;                      // why the request was refused, for the log
    bool broken = false;                   // the exchange did not end as the plug-in promises
};

// Throws PluginError when the module makes no authenticator.
ServerVerdict AuthenticateRequest(const PluginModule& module, const ServerSettings& settings,
                                  const HeaderList& requestHeaders);

// The value of a header, its name compared without regard to letter case.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name);

}  // namespace zx8host
